// The direct conversion of Json.encode: the pass itself, one function per
// kind of value, entered behind the guards of conversion_watch over the
// world of conversion_world. The pass declines, with the reason, on any
// value it does not handle exactly.
#include "runtime/direct_conversion.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/conversion_kinds.h"
#include "runtime/conversion_watch.h"
#include "runtime/conversion_world.h"
#include "runtime/decimal_text.h"
#include "runtime/host_compat.h"
#include "runtime/module_state.h"
#include "runtime/path_text.h"

namespace vornlex {
namespace {

// Frames and recursion levels that the round trip spends besides one level
// per nesting level: the Python functions of dumps and loads, the calls into
// the encoder, the scanner and the hook, and pathlib's comparison.
constexpr long kRecursionMargin = 64;

// The pass recurses once per nesting level on the thread's own stack, with
// frames somewhat larger than the encoder's: where the recursion limit lets
// the round trip nest very deep, the pass declines before it could overrun
// the stack, keeping this much of it for the code it calls. The stack is
// looked at only beyond kStackCheckLevel levels of nesting.
constexpr std::size_t kStackReserve = 256 * 1024;
constexpr long kStackCheckLevel = 256;

// Whether the calling thread's stack has more than kStackReserve left below
// the caller's frame; false where its extent is unknown. The thread's stack
// is looked up once per pass, at its first deep level.
[[gnu::noinline]] bool StackLeft(const host::ThreadStack*& stack) {
  if (!stack) stack = &host::CurrentThreadStack();
  return host::StackLeftAbove(*stack, kStackReserve);
}
// The round trip's code checks for pending signals at almost every step; the
// pass checks at its entry and once per this many values (a few microseconds
// of work), so that a handler runs, and its exception is raised, about when
// the round trip would run it.
constexpr int kSignalInterval = 2048;

// An escaped high surrogate followed by an escaped low surrogate comes back
// from the scanner as one code point: such a str does not survive unchanged.
bool HasSurrogatePair(PyObject* text) {
  const int kind = PyUnicode_KIND(text);
  if (kind == PyUnicode_1BYTE_KIND) return false;
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i + 1 < length; ++i) {
    if (Py_UNICODE_IS_HIGH_SURROGATE(PyUnicode_READ(kind, data, i)) &&
        Py_UNICODE_IS_LOW_SURROGATE(PyUnicode_READ(kind, data, i + 1))) {
      return true;
    }
  }
  return false;
}

// Where a scan met the value or key that sent a document the long way: its
// position in each container from that value up (a list's or tuple's index,
// a dict's entry index), and whether it is a key. depth is -1 while nothing
// is recorded (the reason was not that value's own, or it sits deeper than
// the capacity).
constexpr int kTrailCapacity = 16;
struct Trail {
  int depth = -1;
  bool key = false;
  Py_ssize_t at[kTrailCapacity] = {};
};

// How many subclasses a call remembers the kinds of (and checks again once
// the pass is done); any further one is classified at each of its values.
constexpr int kKindCapacity = 32;

// The result's containers that the collector will track once the pass has
// succeeded, in the order they were finished. Until then no container of the
// result is tracked: a collection that the pass sets off walks none of them
// (nor can its callbacks find one half filled), and none of them ages into
// an older generation while the pass runs. A pass that fails frees them
// untracked, which is safe. Each container is held until it is tracked: a
// dict's store can replace (and so free) a container that was added.
class PendingTracks {
 public:
  PendingTracks() = default;
  PendingTracks(const PendingTracks&) = delete;
  PendingTracks& operator=(const PendingTracks&) = delete;
  ~PendingTracks() {
    for (std::size_t i = 0; i < size_; ++i) Py_DECREF(items_[i]);
    PyMem_Free(items_);
  }

  // Adds a finished container; false with an error set when out of memory.
  bool Add(PyObject* container) {
    if (size_ == capacity_ && !Grow()) return false;
    Py_INCREF(container);
    items_[size_++] = container;
    return true;
  }
  // Tracks every container added that is still alive, each once.
  void TrackAll() {
    for (std::size_t i = 0; i < size_; ++i) {
      PyObject* container = items_[i];
      if (Py_REFCNT(container) > 1) PyObject_GC_Track(container);
      Py_DECREF(container);
    }
    size_ = 0;
  }

 private:
  bool Grow() {
    const std::size_t capacity = capacity_ ? 2 * capacity_ : 64;
    void* items = PyMem_Realloc(items_, capacity * sizeof(PyObject*));
    if (!items) {
      PyErr_NoMemory();
      return false;
    }
    items_ = static_cast<PyObject**>(items);
    capacity_ = capacity;
    return true;
  }

  PyObject** items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Converter {
 public:
  explicit Converter(const World& world)
      : world_(world), room_(host::RecursionHeadroomByCount().native) {}
  ~Converter() {
    for (int i = 0; i < kind_count_; ++i) Py_DECREF(kinds_[i].type);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Why the pass declined; none while it has not.
  DeclineReason declined() const { return declined_; }
  // A signal handler that the pass ran raised: its exception is set.
  bool interrupted() const { return interrupted_; }
  // The pass stood in for a Decimal's comparisons on the ABC caches' answer.
  bool asked_rational() const { return asked_rational_; }

  Ref Value(PyObject* obj, long level);
  // Reads the types of a value and all it holds, and nothing else: what
  // sends the call the long way before the pass builds anything. Runs no
  // code and allocates nothing; the pass itself still decides.
  DeclineReason Scan(PyObject* obj, long level);
  // Where the last scan that declined met the value it declined on.
  const Trail& trail() const { return trail_; }
  // Why the scan declines on what the place that trail names in obj holds
  // (read as the scan reads it, without running code), or none: a value or
  // key there that the pass does not convert sends the whole call the long
  // way, whatever else the document holds.
  DeclineReason TrailDecline(PyObject* obj, const Trail& trail);
  // The subclasses that the pass classified are as they were.
  bool KindsUnchanged() const;
  // After a successful pass: the collector tracks the result's containers
  // that the round trip's would be tracked, every list and each dict that
  // holds a container.
  void TrackResult() { pending_.TrackAll(); }

 private:
  [[gnu::cold]] Ref Decline(DeclineReason reason) {
    declined_ = reason;
    return Ref();
  }
  // One function per kind of value, and one for keys.
  Ref Text(int slot) { return Ref::borrow(world_.slots[slot]); }
  Ref ExactText(PyObject* text);
  Ref Int(PyObject* value);
  Ref Float(PyObject* value, long level);
  Ref TypeObject(PyObject* type);
  // Kept out of line, as the subclasses' readers below are: the frames of
  // the recursion through Value, Sequence and Mapping stay small.
  [[gnu::noinline]] Ref HookText(PyObject* obj);
  [[gnu::noinline]] Ref DecimalText(PyObject* decimal, long level);
  // How the pass makes a Decimal's text: by the type's str slot until a
  // value's native text matched what the slot made, then natively.
  enum class DecimalWay : unsigned char { unchecked, native, str_slot };
  DecimalWay CheckedDecimalWay(PyObject* decimal, PyObject* text);
  [[gnu::noinline]] Ref PathText(PyObject* path, long level);
  Ref Key(PyObject* key);
  Ref IntKey(PyObject* key);
  Ref Sequence(PyObject* sequence, long level);
  Ref Mapping(PyObject* mapping, long level);
  Ref TextOfSubclass(PyObject* text);
  Ref IntOfSubclass(PyObject* value);
  Ref FloatOfSubclass(PyObject* value, long level);
  [[gnu::noinline]] Ref MappingOfSubclass(PyObject* mapping, long level);
  [[gnu::noinline]] Ref OrderedMapping(PyObject* mapping, long level);
  [[gnu::noinline]] Ref Subclass(PyObject* obj, const TypeKind& kind, long level);
  TypeKind KindOfSubclass(PyTypeObject* type);
  Kind KindOf(PyObject* obj, TypeKind* subclass);
  DeclineReason ScanItems(PyObject* const* items, Py_ssize_t size, long level);
  // One entry of a dict that the scan reads, at entry index at.
  [[gnu::always_inline]] DeclineReason ScanEntry(PyObject* key, PyObject* value, Py_ssize_t at,
                                                 long level);
  // What the scan says of a value that holds nothing to look into.
  DeclineReason ScanKind(PyObject* obj);
  static bool IsScannedKey(PyObject* key) {
    return PyUnicode_Check(key) || PyLong_Check(key) || PyFloat_Check(key) || key == Py_None;
  }
  // The scan declines on a value or key of its own: its trail starts.
  DeclineReason TrailStarts(DeclineReason reason, bool key) {
    trail_.depth = 0;
    trail_.key = key;
    return reason;
  }
  // The scan leaves a container at position at with a decline.
  void TrailAt(Py_ssize_t at) {
    if (trail_.depth < 0) return;
    if (trail_.depth == kTrailCapacity) {
      trail_.depth = -1;
      return;
    }
    trail_.at[trail_.depth++] = at;
  }
  bool IsLeaf(PyObject* obj) const;

  // Counts a value that needs no conversion, where no check for signals is
  // due at it: false where one is (the value then takes the general way).
  bool CountedWithoutCheck() {
    if (until_signal_check_ <= 1) return false;
    --until_signal_check_;
    return true;
  }
  // Whether a value is its own conversion, told without a call: None, True,
  // False, a str of one-byte characters, an int whose text cannot be
  // refused, a finite float (each of the exact type).
  static bool IsOwnConversion(PyObject* value) {
    if (value == Py_None || value == Py_True || value == Py_False) return true;
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyUnicode_Type) {
      return host::IsReadyText(value) && PyUnicode_KIND(value) == PyUnicode_1BYTE_KIND;
    }
    if (type == &PyLong_Type) return !host::IntTextMayBeRefused(value);
    return type == &PyFloat_Type && std::isfinite(PyFloat_AS_DOUBLE(value));
  }

  // Runs the handlers of pending signals once per kSignalInterval values;
  // false when one raised.
  bool SignalsHandled() {
    if (--until_signal_check_ > 0) return true;
    until_signal_check_ = kSignalInterval;
    if (PyErr_CheckSignals() == 0) return true;
    interrupted_ = true;
    return false;
  }

  // Whether a node at nesting level, of a kind that the round trip spends
  // levels on besides it, fits the recursion levels that the call has left.
  bool Fits(long level, long levels) const { return level + levels <= room_; }
  // The same for a container at level: the round trip nests one recursion
  // level per container on top of its own frames, and the pass's frames
  // must fit the stack as well; a cycle nests without end and never fits.
  bool NestingFits(long level) {
    return Fits(level, host::kRoundTripLevels.container) &&
           (level <= kStackCheckLevel || StackLeft(stack_));
  }
  // Whether a converted value is a list or dict, which the collector tracks.
  static bool IsContainer(PyObject* value) {
    return PyList_CheckExact(value) || PyDict_CheckExact(value);
  }
  // Stores a converted item into a result dict; a dict that holds a
  // container is tracked with the result (as the scanner's is), not before.
  bool Store(PyObject* result, PyObject* key, PyObject* value, bool* holds_container);
  // Puts a converted value in place of the old one in a result that started
  // as the mapping's copy.
  [[gnu::noinline]] static bool ReplaceCopied(PyObject* result, Py_ssize_t at, PyObject* key,
                                              PyObject* value);

  const World& world_;
  long room_;
  const host::ThreadStack* stack_ = nullptr;
  PendingTracks pending_;
  DeclineReason declined_ = DeclineReason::none;
  int until_signal_check_ = kSignalInterval;
  bool interrupted_ = false;
  bool asked_rational_ = false;
  DecimalWay decimal_way_ = DecimalWay::unchecked;
  struct KnownKind {
    PyTypeObject* type;  // owned
    TypeKind kind;
  };
  KnownKind kinds_[kKindCapacity];
  int kind_count_ = 0;
  Trail trail_;
};

// A str that the encoder and the scanner give back unchanged.
Ref Converter::ExactText(PyObject* text) {
  if (!host::IsReadyText(text)) return Decline(DeclineReason::value_type);
  // A str of one-byte characters (most of them) holds no surrogate.
  if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND && HasSurrogatePair(text)) {
    return Decline(DeclineReason::surrogate_pair);
  }
  return Ref::borrow(text);
}

// What the hook returns, through the encoder and the scanner. The type's own
// str slot is called: the generic str() would also run the handlers of
// pending signals, which the pass does at its own steps.
Ref Converter::HookText(PyObject* obj) {
  Ref text = Ref::steal(Py_TYPE(obj)->tp_str(obj));
  if (!text) return Ref();
  if (!PyUnicode_CheckExact(text.get())) return Decline(DeclineReason::hook_text);
  return ExactText(text.get());
}

// The hook compares a Decimal with the four type objects before its str():
// the pass stands in for that only while the answer is certain without
// running any code (asked once per pass, and again at its end).
// Its str() is made natively once the native text of a value matched the
// str slot's; the slot's first run in a pass also gives the thread the
// decimal context that str() makes where there is none.
Ref Converter::DecimalText(PyObject* decimal, long level) {
  if (!Fits(level, host::kRoundTripLevels.decimal)) return Decline(DeclineReason::nesting);
  if (!asked_rational_) {
    if (!DecimalComparisonsCertain()) return Decline(DeclineReason::rational_cache);
    asked_rational_ = true;
  }
  if (decimal_way_ == DecimalWay::native) {
    char chars[kDecimalTextCapacity];
    const Py_ssize_t size = PlainDecimalChars(decimal, chars);
    return size >= 0 ? AsciiText(chars, size) : HookText(decimal);
  }
  Ref text = HookText(decimal);
  if (text && decimal_way_ == DecimalWay::unchecked) {
    decimal_way_ = CheckedDecimalWay(decimal, text.get());
  }
  return text;
}

// The way for the rest of the pass, after the str slot made a value's text
// (and with it the thread's decimal context, where it had none): native once
// the native text of such a value is the same, the slot's if it differs,
// unchecked while the values met cannot tell.
Converter::DecimalWay Converter::CheckedDecimalWay(PyObject* decimal, PyObject* text) {
  PyTypeObject* decimal_type = reinterpret_cast<PyTypeObject*>(world_.slots[kDecimalType]);
  if (!DecimalFieldsReadable(decimal_type) || Py_TYPE(decimal)->tp_str != decimal_type->tp_str) {
    return DecimalWay::str_slot;
  }
  char chars[kDecimalTextCapacity];
  const Py_ssize_t size = PlainDecimalChars(decimal, chars);
  if (size < 0) return DecimalWay::unchecked;
  const bool same = PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND &&
                    PyUnicode_GET_LENGTH(text) == size &&
                    std::memcmp(PyUnicode_1BYTE_DATA(text), chars, static_cast<std::size_t>(size)) == 0;
  return same ? DecimalWay::native : DecimalWay::str_slot;
}

// A path's text: the one it cached, else the one its str() would make and
// cache, made natively from its fields (the world check proved that str()
// runs only the library's code, which this stands in for). A path whose
// fields the computation does not cover is declined before any code runs.
Ref Converter::PathText(PyObject* path, long level) {
  const bool cached =
      *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(path) + world_.path_slots.text);
  const host::RoundTripLevels& levels = host::kRoundTripLevels;
  if (!Fits(level, cached ? levels.path_cached : levels.path_uncached)) {
    return Decline(DeclineReason::nesting);
  }
  Ref text;
  switch (ComputePathText(path, world_.path_slots, text)) {
    case PathTextOutcome::text:
      return ExactText(text.get());
    case PathTextOutcome::cannot:
      return Decline(DeclineReason::path_text);
    case PathTextOutcome::failed:
      break;
  }
  return Ref();
}

// int's own text of an int (or of an int subclass's value): its decimal
// digits, after a '-' when negative. One that fits 64 bits is written here,
// which spares the host's general conversion and its scratch int.
Ref IntText(PyObject* value) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow) return Ref::steal(PyLong_Type.tp_repr(value));
  char digits[24];
  char* const end = digits + sizeof digits;
  const unsigned long long rest = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                             : static_cast<unsigned long long>(number);
  char* start = DigitsBefore(rest, end);
  if (number < 0) *--start = '-';
  return AsciiText(start, end - start);
}

// The encoder takes a key of a str, float or int subclass as it takes one of
// the base type.
Ref Converter::Key(PyObject* key) {
  PyTypeObject* type = Py_TYPE(key);
  if (type == &PyUnicode_Type) return ExactText(key);
  if (type == &PyLong_Type) return IntKey(key);
  if (key == Py_True) return Text(kTextTrue);
  if (key == Py_False) return Text(kTextFalse);
  if (key == Py_None) return Text(kTextNull);
  if (PyUnicode_Check(key)) return TextOfSubclass(key);
  if (PyFloat_Check(key)) {
    const double value = PyFloat_AS_DOUBLE(key);
    if (std::isnan(value)) return Text(kTextNaN);
    if (std::isinf(value)) return Text(value > 0 ? kTextInfinity : kTextNegativeInfinity);
    return Ref::steal(PyFloat_Type.tp_repr(key));
  }
  if (PyLong_Check(key)) return IntKey(key);
  return Decline(DeclineReason::value_type);
}

Ref Converter::IntKey(PyObject* key) {
  if (host::IntTextMayBeRefused(key)) return Decline(DeclineReason::int_digits);
  return IntText(key);
}

// An int comes back as itself, unless its text could be refused.
Ref Converter::Int(PyObject* value) {
  if (host::IntTextMayBeRefused(value)) return Decline(DeclineReason::int_digits);
  return Ref::borrow(value);
}

// A finite float's repr parses back to the same bits; the scanner takes the
// non-finite ones from the decoder's constants.
Ref Converter::Float(PyObject* value, long level) {
  const double number = PyFloat_AS_DOUBLE(value);
  if (std::isfinite(number)) return Ref::borrow(value);
  if (!Fits(level, host::kRoundTripLevels.constant)) return Decline(DeclineReason::nesting);
  if (std::isnan(number)) return Text(kNaN);
  return Text(number > 0 ? kInfinity : kNegativeInfinity);
}

// The four type objects that the hook answers with their str(); null (no
// decline) for any other object.
Ref Converter::TypeObject(PyObject* type) {
  if (type == reinterpret_cast<PyObject*>(&PyUnicode_Type)) return Text(kTextStrType);
  if (type == reinterpret_cast<PyObject*>(&PyLong_Type)) return Text(kTextIntType);
  if (type == reinterpret_cast<PyObject*>(&PyFloat_Type)) return Text(kTextFloatType);
  if (type == reinterpret_cast<PyObject*>(&PyBool_Type)) return Text(kTextBoolType);
  return Ref();
}

// The kind of a value: the exact types inline, a subclass by the kind its
// type was classified as in this call.
Kind Converter::KindOf(PyObject* obj, TypeKind* subclass) {
  if (obj == Py_None || obj == Py_True || obj == Py_False) return Kind::constant;
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return Kind::text;
  if (type == &PyLong_Type) return Kind::integer;
  if (type == &PyFloat_Type) return Kind::real;
  if (type == &PyList_Type || type == &PyTuple_Type) return Kind::sequence;
  if (type == &PyDict_Type) return Kind::mapping;
  if (type == &PyType_Type) return Kind::type_object;
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kDecimalType]) return Kind::decimal;
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kConcretePathClass]) return Kind::path;
  *subclass = KindOfSubclass(type);
  return subclass->kind;
}

TypeKind Converter::KindOfSubclass(PyTypeObject* type) {
  for (int i = 0; i < kind_count_; ++i) {
    if (kinds_[i].type == type) return kinds_[i].kind;
  }
  const TypeKind kind = ClassifyType(type, world_);
  if (kind_count_ < kKindCapacity) {
    Py_INCREF(type);
    kinds_[kind_count_++] = {type, kind};
  }
  return kind;
}

bool Converter::KindsUnchanged() const {
  for (int i = 0; i < kind_count_; ++i) {
    const TypeKind now = ClassifyType(kinds_[i].type, world_);
    if (now.kind != kinds_[i].kind.kind || now.reason != kinds_[i].kind.reason) return false;
  }
  return true;
}

// The exact types inline, in the order of KindOf; any other type by its kind.
Ref Converter::Value(PyObject* obj, long level) {
  if (!SignalsHandled()) return Ref();
  if (obj == Py_None || obj == Py_True || obj == Py_False) return Ref::borrow(obj);
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return ExactText(obj);
  if (type == &PyLong_Type) return Int(obj);
  if (type == &PyFloat_Type) return Float(obj, level);
  if (type == &PyList_Type || type == &PyTuple_Type) return Sequence(obj, level + 1);
  if (type == &PyDict_Type) return Mapping(obj, level + 1);
  // What the hook answers costs the round trip more levels than a container.
  if (type == &PyType_Type) {
    Ref text = TypeObject(obj);
    if (!text) return Decline(DeclineReason::value_type);
    if (!Fits(level, host::kRoundTripLevels.type_object)) return Decline(DeclineReason::nesting);
    return text;
  }
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kDecimalType]) {
    return DecimalText(obj, level);
  }
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kConcretePathClass]) {
    return PathText(obj, level);
  }
  return Subclass(obj, KindOfSubclass(type), level);
}

Ref Converter::Subclass(PyObject* obj, const TypeKind& kind, long level) {
  switch (kind.kind) {
    case Kind::text_subclass:
      return TextOfSubclass(obj);
    case Kind::integer_subclass:
      return IntOfSubclass(obj);
    case Kind::real_subclass:
      return FloatOfSubclass(obj, level);
    case Kind::sequence_subclass:
      return Sequence(obj, level + 1);
    case Kind::mapping_subclass:
      return MappingOfSubclass(obj, level + 1);
    case Kind::ordered:
      return OrderedMapping(obj, level + 1);
    case Kind::decimal_subclass:
      return DecimalText(obj, level);
    case Kind::path_subclass:
      if (HasAttributesOfItsOwn(obj)) return Decline(DeclineReason::subclass_hook);
      return PathText(obj, level);
    default:
      return Decline(kind.reason);
  }
}

// A str subclass's characters, as a str.
Ref Converter::TextOfSubclass(PyObject* text) {
  if (!PyUnicode_IS_READY(text)) return Decline(DeclineReason::value_type);
  if (HasSurrogatePair(text)) return Decline(DeclineReason::surrogate_pair);
  return Ref::steal(PyUnicode_Substring(text, 0, PyUnicode_GET_LENGTH(text)));
}

// An int subclass is written by int's own text of its value: an int of that
// value comes back (int's own unary plus makes one).
Ref Converter::IntOfSubclass(PyObject* value) {
  if (host::IntTextMayBeRefused(value)) return Decline(DeclineReason::int_digits);
  return Ref::steal(PyLong_Type.tp_as_number->nb_positive(value));
}

// A float subclass: a float of its value, or the constant of a non-finite one.
Ref Converter::FloatOfSubclass(PyObject* value, long level) {
  const double number = PyFloat_AS_DOUBLE(value);
  return std::isfinite(number) ? Ref::steal(PyFloat_FromDouble(number)) : Float(value, level);
}

// dict's own items() gives the dict's own order, unless the instance holds
// an items of its own.
Ref Converter::MappingOfSubclass(PyObject* mapping, long level) {
  if (InstanceMayShadowItems(mapping)) return Decline(DeclineReason::subclass_items);
  return Mapping(mapping, level);
}

// OrderedDict's items() gives its linked order: the dict's own while no
// entry was moved, else read at one moment into a list as the round trip
// reads it. The encoder writes a dict that is empty as such, without items().
Ref Converter::OrderedMapping(PyObject* mapping, long level) {
  if (!NestingFits(level)) return Decline(DeclineReason::nesting);
  if (PyDict_GET_SIZE(mapping) == 0) return Mapping(mapping, level);
  if (InstanceMayShadowItems(mapping)) return Decline(DeclineReason::subclass_items);
  const DeclineReason keys = OrderedKeysReason(mapping);
  if (keys != DeclineReason::none) return Decline(keys);
  if (InDictOrder(mapping)) return Mapping(mapping, level);
  Ref items = Ref::steal(OrderedItems(mapping));
  if (!items) {
    // A key of the linked list that the dict no longer holds (a change made
    // through dict's own methods) fails the host's items(): the round trip
    // meets the same error in the encoder, with the encoder's frames.
    if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_RuntimeError)) {
      return Ref();
    }
    PyErr_Clear();
    return Decline(DeclineReason::ordered_changed);
  }
  const Py_ssize_t size = PyList_GET_SIZE(items.get());
  Ref result = Ref::steal(host::NewResultDict(size));
  if (!result) return Ref();
  bool holds_container = false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    Ref text = Key(PyTuple_GET_ITEM(item, 0));
    if (!text) return Ref();
    Ref converted = Value(PyTuple_GET_ITEM(item, 1), level);
    if (!converted) return Ref();
    if (!Store(result.get(), text.get(), converted.get(), &holds_container)) return Ref();
  }
  if (holds_container && !pending_.Add(result.get())) return Ref();
  return result;
}

// The values that most documents consist of, which hold nothing for the scan
// to look into, told apart without a call.
bool Converter::IsLeaf(PyObject* obj) const {
  PyTypeObject* type = Py_TYPE(obj);
  return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
         obj == Py_None || type == &PyBool_Type ||
         reinterpret_cast<PyObject*>(type) == world_.slots[kDecimalType] ||
         reinterpret_cast<PyObject*>(type) == world_.slots[kConcretePathClass];
}

DeclineReason Converter::ScanItems(PyObject* const* items, Py_ssize_t size, long level) {
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (IsLeaf(items[i])) continue;
    const DeclineReason reason = Scan(items[i], level);
    if (reason != DeclineReason::none) {
      TrailAt(i);
      return reason;
    }
  }
  return DeclineReason::none;
}

DeclineReason Converter::ScanKind(PyObject* obj) {
  TypeKind subclass{Kind::other, DeclineReason::none};
  switch (KindOf(obj, &subclass)) {
    case Kind::type_object:
      return TypeObject(obj) ? DeclineReason::none : DeclineReason::value_type;
    case Kind::other:
      return subclass.reason;
    default:
      return DeclineReason::none;
  }
}

DeclineReason Converter::TrailDecline(PyObject* obj, const Trail& trail) {
  PyObject* node = obj;
  bool at_key = false;
  for (int level = trail.depth - 1; level >= 0; --level) {
    const Py_ssize_t at = trail.at[level];
    PyTypeObject* type = Py_TYPE(node);
    if (type == &PyList_Type || type == &PyTuple_Type) {
      if (at >= Py_SIZE(node)) return DeclineReason::none;
      node = type == &PyList_Type ? PyList_GET_ITEM(node, at) : PyTuple_GET_ITEM(node, at);
    } else if (type == &PyDict_Type) {
      PyObject* key;
      PyObject* value;
      if (!DictItems(node, at).Next(&key, &value)) return DeclineReason::none;
      at_key = level == 0 && trail.key;
      node = at_key ? key : value;
    } else {
      return DeclineReason::none;
    }
  }
  if (trail.key) {
    return at_key && !IsScannedKey(node) ? DeclineReason::value_type : DeclineReason::none;
  }
  return ScanKind(node);
}

DeclineReason Converter::Scan(PyObject* obj, long level) {
  TypeKind subclass{Kind::other, DeclineReason::none};
  const Kind kind = KindOf(obj, &subclass);
  if (level == 0 && kind >= Kind::text_subclass && !TopLevelReadIsHosts(Py_TYPE(obj))) {
    return DeclineReason::subclass_attributes;
  }
  switch (kind) {
    case Kind::constant:
    case Kind::text:
    case Kind::integer:
    case Kind::real:
    case Kind::decimal:
    case Kind::path:
    case Kind::text_subclass:
    case Kind::integer_subclass:
    case Kind::real_subclass:
    case Kind::decimal_subclass:
    case Kind::path_subclass:
      return DeclineReason::none;
    case Kind::type_object:
    case Kind::other:
      return TrailStarts(ScanKind(obj), false);
    default:
      break;
  }
  // The pass's own check of nesting, at the same levels.
  if (!NestingFits(++level)) return DeclineReason::nesting;
  if (kind == Kind::sequence || kind == Kind::sequence_subclass) {
    PyObject* const* items = PyList_Check(obj) ? reinterpret_cast<PyListObject*>(obj)->ob_item
                                                : reinterpret_cast<PyTupleObject*>(obj)->ob_item;
    return ScanItems(items, Py_SIZE(obj), level);
  }
  // The scan runs no code: a table read straight stays as it is meanwhile.
  const host::EntryTable table = host::ReadEntryTable(obj);
  if (table.count >= 0) {
    for (Py_ssize_t at = 0; at < table.count; ++at) {
      PyObject* const* fields = reinterpret_cast<PyObject* const*>(
          table.first_key + static_cast<std::size_t>(at) * table.stride);
      if (!fields[1]) continue;
      const DeclineReason reason = ScanEntry(fields[0], fields[1], at, level);
      if (reason != DeclineReason::none) return reason;
    }
    return DeclineReason::none;
  }
  DictItems items(obj);
  PyObject* key;
  PyObject* value;
  while (items.Next(&key, &value)) {
    const DeclineReason reason = ScanEntry(key, value, items.last(), level);
    if (reason != DeclineReason::none) return reason;
  }
  return DeclineReason::none;
}

inline DeclineReason Converter::ScanEntry(PyObject* key, PyObject* value, Py_ssize_t at,
                                         long level) {
  if (!IsScannedKey(key)) {
    TrailStarts(DeclineReason::value_type, true);
    TrailAt(at);
    return DeclineReason::value_type;
  }
  if (IsLeaf(value)) return DeclineReason::none;
  const DeclineReason reason = Scan(value, level);
  if (reason != DeclineReason::none) TrailAt(at);
  return reason;
}

Ref Converter::Sequence(PyObject* sequence, long level) {
  if (!NestingFits(level)) return Decline(DeclineReason::nesting);
  // A list can change while it is read (code that a conversion runs, another
  // thread): its size is read again at every step, and a change declines.
  const Py_ssize_t size = Py_SIZE(sequence);
  Ref result = Ref::steal(PyList_New(size));
  if (!result) return Ref();
  // Untracked until the whole pass has succeeded (PendingTracks): until every
  // item is in place the list holds nulls, which code that the pass sets off
  // (a collection's callbacks, a finalizer) must not find.
  PyObject_GC_UnTrack(result.get());
  Ref hold = Ref::borrow(sequence);
  const bool is_list = PyList_Check(sequence);
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (Py_SIZE(sequence) != size) return Decline(DeclineReason::container_changed);
    Ref item = Ref::borrow(is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i));
    // The container test first keeps a nesting level's cost where it was.
    if (!IsContainer(item.get()) && IsOwnConversion(item.get()) && CountedWithoutCheck()) {
      PyList_SET_ITEM(result.get(), i, item.release());
      continue;
    }
    Ref converted = Value(item.get(), level);
    if (!converted) return Ref();
    PyList_SET_ITEM(result.get(), i, converted.release());
  }
  if (Py_SIZE(sequence) != size) return Decline(DeclineReason::container_changed);
  if (!pending_.Add(result.get())) return Ref();
  return result;
}

Ref Converter::Mapping(PyObject* mapping, long level) {
  if (!NestingFits(level)) return Decline(DeclineReason::nesting);
  // The encoder reads a dict's items at one moment: if its version tag moves
  // while it is read, the pass cannot tell which moment it saw.
  Ref hold = Ref::borrow(mapping);
  const std::uint64_t version = host::DictVersion(mapping);
  // A dict of str keys whose copy has the scanner's table starts as that
  // copy, its values then replaced in place, key by key.
  const bool copied = host::CopyHasScannerTable(mapping);
  Ref result = Ref::steal(copied ? PyDict_Copy(mapping)
                                 : host::NewResultDict(PyDict_GET_SIZE(mapping)));
  if (!result) return Ref();
  if (copied) PyObject_GC_UnTrack(result.get());
  bool holds_container = false;
  DictItems items(mapping);
  PyObject* key;
  PyObject* value;
  while (items.Next(&key, &value)) {
    // A key and value that are their own conversions are in the copy
    // already (a table of exact str keys), and nothing ran meanwhile.
    if (copied && IsOwnConversion(key) && IsOwnConversion(value) && CountedWithoutCheck()) {
      continue;
    }
    // Held for the conversion, which may set off code that changes the
    // mapping; the copy holds every key and value that is still to come.
    Ref held_key = Ref::borrow(copied ? nullptr : key);
    Ref held_value = Ref::borrow(copied ? nullptr : value);
    Ref text = Key(key);
    if (!text) return Ref();
    Ref converted = Value(value, level);
    if (!converted) return Ref();
    if (host::DictVersion(mapping) != version) return Decline(DeclineReason::container_changed);
    if (copied) {
      // A value that is its own conversion is in the copy already, under the
      // same key (a table of exact str keys).
      if (converted.get() == value && text.get() == key) continue;
      if (ReplaceCopied(result.get(), items.last(), text.get(), converted.get())) {
        holds_container = holds_container || IsContainer(converted.get());
        continue;
      }
    }
    // Keys that meet after conversion keep the first position, the last value.
    if (!Store(result.get(), text.get(), converted.get(), &holds_container)) return Ref();
  }
  if (host::DictVersion(mapping) != version) return Decline(DeclineReason::container_changed);
  if (holds_container && !pending_.Add(result.get())) return Ref();
  return result;
}

// No code sees the copy before the pass is done, so its table stays as it
// was made, each entry where the mapping has it. The entry at the mapping's
// entry index, when it holds key: it takes value, and the copy's reference
// to the old value (which the mapping holds as well) goes, which runs
// nothing. Whether it was stored so.
bool Converter::ReplaceCopied(PyObject* result, Py_ssize_t at, PyObject* key, PyObject* value) {
  const host::EntryTable copy = host::ReadEntryTable(result);
  if (at >= copy.count) return false;
  PyObject** fields = reinterpret_cast<PyObject**>(
      const_cast<char*>(copy.first_key) + static_cast<std::size_t>(at) * copy.stride);
  if (fields[0] != key) return false;
  PyObject* old = fields[1];
  Py_INCREF(value);
  fields[1] = value;
  Py_DECREF(old);
  return true;
}

bool Converter::Store(PyObject* result, PyObject* key, PyObject* value, bool* holds_container) {
  const bool container = IsContainer(value);
  if (PyDict_SetItem(result, key, value) < 0) return false;
  // The store of a container value tracks the dict, as it tracks the
  // scanner's; it is untracked again until the pass has succeeded.
  if (container) {
    PyObject_GC_UnTrack(result);
    *holds_container = true;
  }
  return true;
}


}  // namespace

void SetConversionBaseline(PyObject* json, PyObject* encoder_class, PyObject* pathlib,
                           PyObject* decimal_type, const PyMethodDef* hook_method) {
  WorldBaseline& baseline = world_baseline;
  baseline.hook_method = hook_method;
  ReplaceField(baseline.json, Ref::borrow(json));
  ReplaceField(baseline.encoder_class, Ref::borrow(encoder_class));
  ReplaceField(baseline.pathlib, Ref::borrow(pathlib));
  ReplaceField(baseline.decimal_type, Ref::borrow(decimal_type));
  ForgetWorldCheck();
}

namespace {

// How many calls after a declined pass scan the document first, and how
// many are still due to.
constexpr int kScansAfterDecline = 16;
int scans_due = 0;
// Where the last scan that declined met its value. A call whose document
// holds such a value at that place (a document that declined often comes
// again) goes the long way at once, however long ago that was.
Trail declined_at;

// Records the call's outcome and reason, and returns the outcome.
DirectOutcome Record(DirectOutcome outcome, DeclineReason reason) {
  state.last_conversion = {outcome, reason};
  return outcome;
}

DirectOutcome Run(PyObject* obj, Ref& result) {
  // A signal that is pending now would be handled by the round trip's first
  // step: its handler runs here, and an exception it raises is the call's.
  if (PyErr_CheckSignals() < 0) return Record(DirectOutcome::failed, DeclineReason::interrupted);
  WatchVector before;
  const DeclineReason refused = GuardsHold(before);
  if (refused != DeclineReason::none) return Record(DirectOutcome::declined, refused);
  // Even a scalar costs the round trip the frames of dumps and loads: where
  // those would overrun the recursion limit, its RecursionError is the answer.
  const host::RecursionRoom room = host::RecursionHeadroomByCount();
  if (room.native <= kRecursionMargin || room.python <= kRecursionMargin) {
    return Record(DirectOutcome::declined, DeclineReason::recursion_headroom);
  }
  Converter converter(ReferenceWorld());
  // A document that holds a value the pass declines on where the last scan
  // met one (a document that declined often comes again) goes the long way
  // at once. Once a pass has declined, the calls after it look for what
  // sends them the long way before building anything: the scan costs a
  // small share of what the pass would. Other calls skip both.
  DeclineReason early = declined_at.depth >= 0 ? converter.TrailDecline(obj, declined_at)
                                               : DeclineReason::none;
  if (early == DeclineReason::none && scans_due > 0) {
    --scans_due;
    early = converter.Scan(obj, 0);
    if (early != DeclineReason::none) declined_at = converter.trail();
  }
  if (early != DeclineReason::none) {
    scans_due = kScansAfterDecline;
    return Record(DirectOutcome::declined, early);
  }
  result = converter.Value(obj, 0);
  if (result) {
    converter.TrackResult();
    // Code that the pass ran (str() of a path, a finalizer that an allocation
    // set off) may have changed the world or a class it read: the result
    // stands only if it did not.
    WatchVector after;
    ReadWatch(after);
    if (!(before == after) ||
        (converter.asked_rational() && !DecimalComparisonsCertain())) {
      result.reset();
      return Record(DirectOutcome::declined, DeclineReason::library_changed_in_pass);
    }
    if (!converter.KindsUnchanged()) {
      result.reset();
      return Record(DirectOutcome::declined, DeclineReason::class_changed);
    }
    return Record(DirectOutcome::converted, DeclineReason::none);
  }
  if (converter.declined() != DeclineReason::none) {
    scans_due = kScansAfterDecline;
    return Record(DirectOutcome::declined, converter.declined());
  }
  // A signal handler's exception is raised from the call at once.
  if (converter.interrupted()) return Record(DirectOutcome::failed, DeclineReason::interrupted);
  // The pass runs no code but the host's native one: an error here is a
  // failed allocation of its own, which the round trip meets or not by
  // itself. It is dropped and the round trip runs from the start.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_MemoryError)) {
    PyErr_Clear();
    return Record(DirectOutcome::declined, DeclineReason::out_of_memory_in_pass);
  }
  // Anything else was raised by code that is not the pass's own: it is the
  // call's, and no round trip runs after it.
  return Record(DirectOutcome::failed, DeclineReason::error_in_pass);
}

}  // namespace

const char* DeclineReasonName(DeclineReason reason) {
  static const char* const kNames[] = {
#define VORNLEX_REASON_NAME(name, text) #name,
      VORNLEX_DECLINE_REASONS(VORNLEX_REASON_NAME)
#undef VORNLEX_REASON_NAME
  };
  return kNames[static_cast<int>(reason)];
}

DirectOutcome ConvertDirectly(PyObject* obj, Ref& result) { return Run(obj, result); }

}  // namespace vornlex

// The loaded module's own record of its last conversion, for the test probe,
// whose copy of the runtime has a state of its own.
extern "C" __attribute__((visibility("default"))) const vornlex::ConversionRecord*
VornlexLastConversion() {
  return &vornlex::state.last_conversion;
}
