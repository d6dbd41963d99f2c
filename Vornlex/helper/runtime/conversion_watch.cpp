// The per-call check of version tags and fields, and the world check it runs
// when one of them moved.
#include "runtime/conversion_watch.h"

#include <array>
#include <cstddef>

#include "runtime/abc_answer.h"
#include "runtime/attribute_watch.h"
#include "runtime/host_compat.h"
#include "runtime/lookup.h"
#include "runtime/module_state.h"

namespace vornlex {
namespace {

// The names of the attributes that the round trip reads from the objects of
// the rows that watch attribute stores, in table order.
constexpr auto kAttributeStoreSlots = SlotsSeen<kAttributeStores>();
constexpr int kAttributeStoreCount = static_cast<int>(kAttributeStoreSlots.size());
constexpr const char* kAttributesRead[kAttributeStoreCount][3] = {
    {"decode", "raw_decode", "scan_once"},  // the default decoder
};

struct Guard {
  World world;           // the reference world once established
  // The code objects of the world's functions (borrowed from world): a
  // sys.monitoring tool with local events on one sees the round trip.
  PyObject* codes[kFunctionCount];
  Py_ssize_t code_count;
  // The names of the attributes watched as strs (made once).
  PyObject* attribute_names[kAttributeStoreCount][3];
  // The ABC answer is set up for the reference world.
  bool rational_ready;
  bool established;      // world passed the world check once
  bool checking;         // a world check is running (reentry declines)
  bool checked;          // watch holds the vector of a finished check
  DeclineReason verdict;  // why the last world check failed; none if it passed
  WatchVector watch;     // the watch vector at the last check
};
Guard guard;

// The attribute stores watched, one per row that names them. Never
// destroyed: their references must not be released after the host's
// finalization.
AttributeWatch& Attributes(int row) {
  static AttributeWatch* const watches = new AttributeWatch[kAttributeStoreCount];
  return watches[row];
}

constexpr auto kDictTagSlots = SlotsSeen<kDictTag>();
constexpr auto kKwdefaultsTagSlots = SlotsSeen<kKwdefaultsTag>();
constexpr auto kTypeTagSlots = SlotsSeen<kTypeTag>();
constexpr auto kClassOfSlots = SlotsSeen<kClassOf>();
constexpr auto kInstanceDictSlots = SlotsSeen<kInstanceDict>();

std::uint64_t DictTag(PyObject* dict) { return dict ? host::DictVersion(dict) : 0; }

std::uint64_t PointerWord(const void* pointer) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The word of each kind of change, for one object (null gives 0).
std::uint64_t KwdefaultsWord(PyObject* function) {
  return function ? DictTag(PyFunction_GET_KW_DEFAULTS(function)) : 0;
}
std::uint64_t TypeTagWord(PyObject* type) {
  return type && PyType_Check(type)
             ? host::CurrentTypeVersion(reinterpret_cast<PyTypeObject*>(type)) : 0;
}
// A class's or an instance's __class__ can be assigned without any tag.
std::uint64_t ClassWord(PyObject* object) { return object ? PointerWord(Py_TYPE(object)) : 0; }
std::uint64_t InstanceDictWord(PyObject* object) {
  return object ? PointerWord(host::InstanceDict(object)) : 0;
}
// A function's code and defaults can be assigned without any tag.
void FunctionWords(PyObject* function, std::uint64_t*& word) {
  *word++ = function ? PointerWord(PyFunction_GET_CODE(function)) : 0;
  *word++ = function ? PointerWord(PyFunction_GET_DEFAULTS(function)) : 0;
  *word++ = function ? PointerWord(PyFunction_GET_KW_DEFAULTS(function)) : 0;
}

// The words of one row that watches no attribute stores, for the kinds of
// change that it names (the hook's read of the few rows of a Decimal's tests).
void ReadRowWords(PyObject* object, unsigned seen, std::uint64_t*& word) {
  if (seen & kDictTag) *word++ = DictTag(object);
  if (seen & kKwdefaultsTag) *word++ = KwdefaultsWord(object);
  if (seen & kTypeTag) *word++ = TypeTagWord(object);
  if (seen & kClassOf) *word++ = ClassWord(object);
  if (seen & kInstanceDict) *word++ = InstanceDictWord(object);
  if (seen & kFunctionFields) FunctionWords(object, word);
}

// The per-call read: each kind of change over the slots that the table
// names for it, in fixed loops (a call reads this twice).
void ReadWatchOf(const World& world, WatchVector& watch) {
  PyObject* const* slots = world.slots;
  std::uint64_t* word = watch.words;
  for (Slot slot : kDictTagSlots) *word++ = DictTag(slots[slot]);
  for (Slot slot : kKwdefaultsTagSlots) *word++ = KwdefaultsWord(slots[slot]);
  for (Slot slot : kTypeTagSlots) *word++ = TypeTagWord(slots[slot]);
  for (Slot slot : kClassOfSlots) *word++ = ClassWord(slots[slot]);
  for (Slot slot : kInstanceDictSlots) *word++ = InstanceDictWord(slots[slot]);
  for (int i = 0; i < kAttributeStoreCount; ++i) {
    PyObject* object = slots[kAttributeStoreSlots[i]];
    *word++ = object && Attributes(i).Unchanged(object) ? 1 : 0;
  }
  for (Slot slot : kFunctionSlots) FunctionWords(slots[slot], word);
}

// The rows that the hook's tests of a Decimal read: the comparisons with the
// type objects (the world's rows from kDecimalType on), the globals pathlib
// and Decimal, and pathlib.Path. The hook reads their words alone while they
// are as the last passed check left them.
constexpr Slot kDecimalRows[] = {kDecimalType, kRational,     kAbcMeta,       kAbcInstanceCheck,
                                 kAbcDict,     kNumbersDict,  kModuleDict,    kPathlibDict,
                                 kPathClass};

constexpr unsigned SeenOf(Slot slot) {
  for (const WorldRow& row : kWorldRows) {
    if (row.slot == slot) return row.seen;
  }
  return 0;
}

constexpr int DecimalWatchCount() {
  int count = 0;
  for (Slot slot : kDecimalRows) {
    const unsigned seen = SeenOf(slot);
    count += ((seen & kDictTag) != 0) + ((seen & kKwdefaultsTag) != 0) +
             ((seen & kTypeTag) != 0) + ((seen & kClassOf) != 0) +
             ((seen & kInstanceDict) != 0) + 3 * ((seen & kFunctionFields) != 0);
    if (seen & kAttributeStores) return -1;
  }
  return count;
}
static_assert(DecimalWatchCount() > 0, "the Decimal rows watch no attribute stores");

struct DecimalWatch {
  std::uint64_t words[DecimalWatchCount()];
};

constexpr auto kDecimalRowsSeen = [] {
  std::array<unsigned, sizeof(kDecimalRows) / sizeof(kDecimalRows[0])> seen{};
  for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = SeenOf(kDecimalRows[i]);
  return seen;
}();

void ReadDecimalWatch(const World& world, DecimalWatch& watch) {
  std::uint64_t* word = watch.words;
  for (std::size_t i = 0; i < kDecimalRowsSeen.size(); ++i) {
    ReadRowWords(world.slots[kDecimalRows[i]], kDecimalRowsSeen[i], word);
  }
}

bool operator==(const DecimalWatch& a, const DecimalWatch& b) {
  return std::memcmp(a.words, b.words, sizeof(a.words)) == 0;
}

// The Decimal rows' words at the last check.
DecimalWatch decimal_watch;

// Every watched type that the world holds gets a valid tag, so that the
// watch vector sees its next change; false when one cannot have any.
bool AssignTypeTags(const World& world) {
  bool all = true;
  for (Slot slot : kTypeTagSlots) {
    PyObject* type = world.slots[slot];
    if (!type || !PyType_Check(type)) continue;
    // Assigning a tag looks a name up through the MRO, where a key other
    // than an exact str could run code: such a type goes without one.
    auto* as_type = reinterpret_cast<PyTypeObject*>(type);
    if (!MroHasOnlyTextKeys(as_type) || host::TypeVersion(as_type, state.str.default_) == 0) {
      all = false;
    }
  }
  return all;
}

// The ABC caches' answer about the type objects in numbers.Rational, set up
// with the reference world. Never destroyed, as the watches above.
TypeNotInstanceAnswer& RationalAnswer() {
  static TypeNotInstanceAnswer* const answer = new TypeNotInstanceAnswer;
  return *answer;
}

// Records the attributes that the round trip reads from the world's objects;
// false when that could not be done (out of memory, a dict that is not
// plain), so that nothing is proved for later calls.
bool RecordAttributes(const World& world) {
  bool all = true;
  for (int i = 0; i < kAttributeStoreCount; ++i) {
    PyObject** names = guard.attribute_names[i];
    for (int n = 0; n < 3 && all; ++n) {
      if (!names[n]) names[n] = PyUnicode_InternFromString(kAttributesRead[i][n]);
      if (!names[n]) {
        PyErr_Clear();  // an allocation of the check's own
        all = false;
      }
    }
    PyObject* object = world.slots[kAttributeStoreSlots[i]];
    if (!all || !object || !Attributes(i).Record(object, names, 3)) {
      Attributes(i).Clear();
      all = false;
    }
  }
  return all;
}

// The code objects of the world's functions.
void CollectCodes(const World& world) {
  guard.code_count = 0;
  for (const auto& parts : world.parts) {
    if (parts[0] && PyCode_Check(parts[0])) guard.codes[guard.code_count++] = parts[0];
  }
}

// Runs the world check and records the watch vector it stands on.
void CheckWorld() {
  World fresh{};
  bool ok = ReadWorld(fresh);
  // Taking references runs no code; making the texts allocates, which can run
  // finalizers: the reentry flag keeps a nested call out meanwhile.
  TakeReferences(fresh);
  bool out_of_memory = fresh.out_of_memory;
  if (guard.established) {
    ok = ok && SameAsReference(fresh, guard.world);
    ClearWorld(fresh);
  } else {
    if (ok) ok = MakeReference(fresh);
    if (!ok && PyErr_Occurred()) {
      fresh.out_of_memory = true;
      PyErr_Clear();
    }
    out_of_memory = fresh.out_of_memory;
    ClearWorld(guard.world);
    guard.world = fresh;
    guard.established = ok;
    guard.rational_ready = false;
  }
  // Tags are assigned whatever the outcome: a world that failed the check
  // must see its repair as well.
  const bool tagged = AssignTypeTags(guard.world);
  const bool recorded = RecordAttributes(guard.world);
  CollectCodes(guard.world);
  ReadWatchOf(guard.world, guard.watch);
  ReadDecimalWatch(guard.world, decimal_watch);
  guard.verdict = out_of_memory ? DeclineReason::check_out_of_memory
                  : !ok         ? DeclineReason::library_changed
                  : !tagged     ? DeclineReason::untagged_type
                                : DeclineReason::none;
  // A check that ran out of memory, or a type without a tag, proves nothing
  // for later calls: the next call checks again.
  guard.checked = !out_of_memory && tagged && (recorded || !ok);
}

}  // namespace

const World& ReferenceWorld() { return guard.world; }

void ForgetWorldCheck() {
  guard.established = false;
  guard.checked = false;
}

void ReadWatch(WatchVector& watch) { ReadWatchOf(guard.world, watch); }

bool DecimalComparisonsCertain() {
  if (!guard.established || !guard.checked || guard.verdict != DeclineReason::none) return false;
  // Set up at the first question, with a native call of the _abc module's
  // that checks the layout read; again at the next question if that failed
  // (out of memory, say).
  if (!guard.rational_ready) {
    guard.rational_ready =
        RationalAnswer().SetUp(guard.world.slots[kRational], guard.world.slots[kAbcNative]);
    if (!guard.rational_ready) return false;
  }
  return RationalAnswer().Certain();
}

DeclineReason GuardsHold(WatchVector& watch) {
  if (host::TracingActive()) return DeclineReason::tracing;
  if (guard.checking) return DeclineReason::reentry;
  ReadWatchOf(guard.world, watch);
  if (!guard.checked || !(watch == guard.watch)) {
    guard.checking = true;
    CheckWorld();
    guard.checking = false;
    watch = guard.watch;
  }
  if (guard.verdict != DeclineReason::none) return guard.verdict;
  // A tool's events fire in the round trip's code, never in the pass.
  if (host::MonitoringActive(guard.codes, guard.code_count)) return DeclineReason::monitoring;
  return DeclineReason::none;
}

// Kept out of line: its vectors would otherwise enlarge the hook's frame,
// which every nesting level of a document through the hook pays.
[[gnu::noinline]] bool KnownLibraryDecimal(PyObject* obj) {
  // Anything but the module's Decimal pays one comparison.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  if (type != world_baseline.decimal_type) return false;
  if (host::TracingActive() || guard.checking) return false;
  // While the rows that these tests read are as the last passed check
  // left them, the rest of the world does not matter here; otherwise the
  // pass's guards run, and the world check with them where it is due.
  DecimalWatch now;
  ReadDecimalWatch(guard.world, now);
  if (!guard.checked || guard.verdict != DeclineReason::none || !(now == decimal_watch)) {
    WatchVector watch;
    if (GuardsHold(watch) != DeclineReason::none) return false;
  }
  // A tool's events would fire in abc's code that the comparisons run.
  PyObject* code = PyFunction_GET_CODE(guard.world.slots[kAbcInstanceCheck]);
  if (host::MonitoringActive(&code, 1)) return false;
  return type == guard.world.slots[kDecimalType] && DecimalComparisonsCertain();
}

}  // namespace vornlex
