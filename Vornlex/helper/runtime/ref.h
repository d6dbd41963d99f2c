// Ref: the one owning handle of the module. It holds one strong reference and
// releases it when it goes out of scope, so every temporary is released on
// every failure path by construction. A bare PyObject* in a signature is a
// borrowed reference; a function that hands out a new reference returns Ref.
#pragma once

#include <Python.h>

#include <utility>

namespace vornlex {

// Releases one reference (null is allowed). Always inlined: a release is two
// tests and a decrement, too small for a call of its own, yet in cold code the
// compiler would share the host's null-tolerant release out of line.
[[gnu::always_inline]] inline void Release(PyObject* p) noexcept {
  if (p != nullptr) {
    Py_DECREF(p);
  }
}

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  [[gnu::always_inline]] Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      Release(old);
    }
    return *this;
  }
  [[gnu::always_inline]] ~Ref() { Release(ptr_); }

  // Adopts a new reference (or null, which a failed host call returns).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Takes one more reference to a borrowed object (null stays null).
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return ptr_; }
  template <typename T>
  T* as() const noexcept { return reinterpret_cast<T*>(ptr_); }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands the reference on to the caller; the handle is empty afterwards.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  [[gnu::always_inline]] void reset() noexcept { Release(std::exchange(ptr_, nullptr)); }

 private:
  explicit Ref(PyObject* p) noexcept : ptr_(p) {}
  PyObject* ptr_ = nullptr;
};

// Replaces an owned raw field with a new reference and releases the old one
// afterwards, so the field never points at a released object.
inline void ReplaceField(PyObject*& field, Ref value) noexcept {
  PyObject* old = field;
  field = value.release();
  Release(old);
}

// The host's method tables store every native function as PyCFunction; the
// cast through a generic function pointer states that the flags tell the
// real signature.
template <typename F>
inline PyCFunction AsCFunction(F* fn) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace vornlex
