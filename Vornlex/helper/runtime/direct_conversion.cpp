// The direct conversion of Json.encode: the pass itself, one function per
// kind of value, entered behind the guards of conversion_watch over the
// world of conversion_world. The pass declines, with the reason, on any
// value it does not handle exactly.
#include "runtime/direct_conversion.h"

#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "runtime/conversion_watch.h"
#include "runtime/conversion_world.h"
#include "runtime/host_compat.h"
#include "runtime/module_state.h"

namespace vornlex {
namespace {

// Recursion levels, of each count, that a call must have left before the
// pass starts: the round trip's Python frames (dumps, loads, the encoder's
// and decoder's methods, pathlib's) stay well inside them. Nesting is checked
// level by level against the round trip's own needs (host::kRoundTripLevels).
constexpr long kRecursionMargin = 64;

// The pass recurses once per nesting level on the thread's own stack, with
// frames somewhat larger than the encoder's: where the recursion limit lets
// the round trip nest very deep, the pass declines before it could overrun
// the stack, keeping this much of it for the code it calls (a path's str()).
// The stack is looked at only beyond kStackCheckLevel levels of nesting.
constexpr std::size_t kStackReserve = 256 * 1024;
constexpr long kStackCheckLevel = 256;

// The lowest address that the calling thread's stack may grow down to, found
// once per thread; null where the thread's stack cannot be told.
const char* StackFloor() {
  thread_local const char* floor = nullptr;
  thread_local bool known = false;
  if (!known) {
    known = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        floor = static_cast<const char*>(low);
      }
      pthread_attr_destroy(&attributes);
    }
  }
  return floor;
}

// Whether the calling thread's stack has more than kStackReserve left below
// the caller's frame; false where its extent is unknown.
[[gnu::noinline]] bool StackLeft() {
  const char* floor = StackFloor();
  const char here = 0;
  const char* position = &here;
  return floor && position > floor && static_cast<std::size_t>(position - floor) > kStackReserve;
}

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

// The result's containers that the collector will track once the pass has
// succeeded, in the order they were finished. Until then no container of the
// result is tracked: a collection that the pass sets off walks none of them
// (nor can its callbacks find one half filled), and none of them ages into
// an older generation while the pass runs. A pass that fails frees them
// untracked, which is safe.
class PendingTracks {
 public:
  PendingTracks() = default;
  PendingTracks(const PendingTracks&) = delete;
  PendingTracks& operator=(const PendingTracks&) = delete;
  ~PendingTracks() { PyMem_Free(items_); }

  // Adds a finished container; false with an error set when out of memory.
  bool Add(PyObject* container) {
    if (size_ == capacity_ && !Grow()) return false;
    items_[size_++] = container;
    return true;
  }
  // Tracks every container added, each once.
  void TrackAll() {
    for (std::size_t i = 0; i < size_; ++i) PyObject_GC_Track(items_[i]);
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

  // Why the pass declined; none while it has not.
  DeclineReason declined() const { return declined_; }

  Ref Value(PyObject* obj, long level);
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
  Ref HookText(PyObject* obj);
  Ref PathText(PyObject* path);
  Ref Key(PyObject* key);
  Ref Sequence(PyObject* sequence, long level);
  Ref Mapping(PyObject* mapping, long level);

  // Whether a node at nesting level, of a kind that the round trip spends
  // levels on besides it, fits the recursion levels that the call has left.
  bool Fits(long level, long levels) const { return level + levels <= room_; }

  const World& world_;
  long room_;
  DeclineReason declined_ = DeclineReason::none;
  PendingTracks pending_;
};

// A str that the encoder and the scanner give back unchanged.
Ref Converter::ExactText(PyObject* text) {
  if (!host::IsReadyText(text)) return Decline(DeclineReason::value_type);
  if (HasSurrogatePair(text)) return Decline(DeclineReason::surrogate_pair);
  return Ref::borrow(text);
}

// What the hook returns, through the encoder and the scanner.
Ref Converter::HookText(PyObject* obj) {
  Ref text = Ref::steal(PyObject_Str(obj));
  if (!text) return Ref();
  if (!PyUnicode_CheckExact(text.get())) return Decline(DeclineReason::hook_text);
  return ExactText(text.get());
}

PyObject* SlotValue(PyObject* object, Py_ssize_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset);
}

// An exact str, or an exact list whose items all are.
bool IsPlainTextOrList(PyObject* value) {
  if (PyUnicode_CheckExact(value)) return true;
  if (!PyList_CheckExact(value)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(value, i))) return false;
  }
  return true;
}

// A path's text: the one it cached, read without running code; else its
// str(), but only when the fields that str() reads hold plain text (code of
// the path's own class then runs on strs alone). Any other path is declined
// before any code runs, so that the round trip runs its str() only once.
Ref Converter::PathText(PyObject* path) {
  PyObject* cached = SlotValue(path, world_.path_text_offset);
  if (cached) {
    return PyUnicode_CheckExact(cached) ? ExactText(cached) : Decline(DeclineReason::path_text);
  }
  if (!SlotValue(path, world_.path_field_offsets[0])) return Decline(DeclineReason::path_text);
  for (Py_ssize_t offset : world_.path_field_offsets) {
    PyObject* field = SlotValue(path, offset);
    if (field && !IsPlainTextOrList(field)) return Decline(DeclineReason::path_text);
  }
  return HookText(path);
}

Ref Converter::Key(PyObject* key) {
  PyTypeObject* type = Py_TYPE(key);
  if (type == &PyUnicode_Type) return ExactText(key);
  if (key == Py_True) return Text(kTextTrue);
  if (key == Py_False) return Text(kTextFalse);
  if (key == Py_None) return Text(kTextNull);
  if (type == &PyFloat_Type) {
    const double value = PyFloat_AS_DOUBLE(key);
    if (std::isnan(value)) return Text(kTextNaN);
    if (std::isinf(value)) return Text(value > 0 ? kTextInfinity : kTextNegativeInfinity);
    return Ref::steal(PyFloat_Type.tp_repr(key));
  }
  if (type == &PyLong_Type) {
    if (host::IntTextMayBeRefused(key)) return Decline(DeclineReason::int_digits);
    return Ref::steal(PyLong_Type.tp_repr(key));
  }
  return Decline(DeclineReason::value_type);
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

Ref Converter::Value(PyObject* obj, long level) {
  if (obj == Py_None || obj == Py_True || obj == Py_False) return Ref::borrow(obj);
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return ExactText(obj);
  if (type == &PyLong_Type) return Int(obj);
  if (type == &PyFloat_Type) return Float(obj, level);
  if (type == &PyList_Type || type == &PyTuple_Type) return Sequence(obj, level + 1);
  if (type == &PyDict_Type) return Mapping(obj, level + 1);
  // What the hook answers costs the round trip more levels than a container.
  const host::RoundTripLevels& levels = host::kRoundTripLevels;
  if (type == &PyType_Type) {
    Ref text = TypeObject(obj);
    if (text) return Fits(level, levels.type_object) ? std::move(text) : Decline(DeclineReason::nesting);
  }
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kDecimalType]) {
    if (!Fits(level, levels.decimal)) return Decline(DeclineReason::nesting);
    return HookText(obj);
  }
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kConcretePathClass]) {
    const bool cached = SlotValue(obj, world_.path_text_offset) != nullptr;
    if (!Fits(level, cached ? levels.path_cached : levels.path_uncached)) {
      return Decline(DeclineReason::nesting);
    }
    return PathText(obj);
  }
  return Decline(DeclineReason::value_type);
}

// The round trip nests one native recursion level per container on top of
// its own; a cycle nests until none are left and is declined here too.
#define VORNLEX_CHECK_NESTING(level)                                          \
  if (!Fits(level, host::kRoundTripLevels.container) ||                      \
      ((level) > kStackCheckLevel && !StackLeft())) {                         \
    return Decline(DeclineReason::nesting);                                   \
  }

Ref Converter::Sequence(PyObject* sequence, long level) {
  VORNLEX_CHECK_NESTING(level);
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
  const bool is_list = PyList_CheckExact(sequence);
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (Py_SIZE(sequence) != size) return Decline(DeclineReason::container_changed);
    Ref item = Ref::borrow(is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i));
    Ref converted = Value(item.get(), level);
    if (!converted) return Ref();
    PyList_SET_ITEM(result.get(), i, converted.release());
  }
  if (Py_SIZE(sequence) != size) return Decline(DeclineReason::container_changed);
  if (!pending_.Add(result.get())) return Ref();
  return result;
}

Ref Converter::Mapping(PyObject* mapping, long level) {
  VORNLEX_CHECK_NESTING(level);
  // The encoder reads a dict's items at one moment: if its version tag moves
  // while it is read, the pass cannot tell which moment it saw.
  Ref hold = Ref::borrow(mapping);
  const std::uint64_t version = host::DictVersion(mapping);
  Ref result = Ref::steal(host::NewResultDict(PyDict_GET_SIZE(mapping)));
  if (!result) return Ref();
  // The store of a container value tracks the dict, as it tracks the
  // scanner's; it is untracked again until the pass has succeeded.
  bool holds_container = false;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    Ref text = Key(held_key.get());
    if (!text) return Ref();
    Ref converted = Value(held_value.get(), level);
    if (!converted) return Ref();
    if (host::DictVersion(mapping) != version) return Decline(DeclineReason::container_changed);
    // Keys that meet after conversion keep the first position, the last value.
    const bool container = PyList_CheckExact(converted.get()) || PyDict_CheckExact(converted.get());
    if (PyDict_SetItem(result.get(), text.get(), converted.get()) < 0) return Ref();
    if (container) {
      PyObject_GC_UnTrack(result.get());
      holds_container = true;
    }
  }
  if (host::DictVersion(mapping) != version) return Decline(DeclineReason::container_changed);
  if (holds_container && !pending_.Add(result.get())) return Ref();
  return result;
}

#undef VORNLEX_CHECK_NESTING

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

// Records the call's outcome and reason, and returns the outcome.
DirectOutcome Record(DirectOutcome outcome, DeclineReason reason) {
  state.last_conversion = {outcome, reason};
  return outcome;
}

DirectOutcome Run(PyObject* obj, Ref& result) {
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
  result = converter.Value(obj, 0);
  if (result) {
    converter.TrackResult();
    // Code that the pass ran (str() of a path, a finalizer that an allocation
    // set off) may have changed the world: the result stands only if it did not.
    WatchVector after;
    ReadWatch(after);
    if (before == after) {
      return Record(DirectOutcome::converted, DeclineReason::none);
    }
    result.reset();
    return Record(DirectOutcome::declined, DeclineReason::library_changed_in_pass);
  }
  if (converter.declined() != DeclineReason::none) {
    return Record(DirectOutcome::declined, converter.declined());
  }
  // An ordinary error (out of memory, a str() that raised) is the round
  // trip's to raise, with its own traceback: drop it and run the round trip.
  // An interruption (KeyboardInterrupt, SystemExit, any other exception that
  // is not an Exception) may have been delivered asynchronously to the code
  // the pass ran: it is not dropped, so it cannot be lost.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return Record(DirectOutcome::declined, DeclineReason::error_in_pass);
  }
  return Record(DirectOutcome::failed, DeclineReason::interrupted);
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
