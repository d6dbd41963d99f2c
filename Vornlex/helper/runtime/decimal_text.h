// A Decimal's text made natively: exactly what str() of the value gives, made
// from the value's sign, coefficient and exponent without a call.
//
// str() of a Decimal is its to-scientific-string form. For a finite value
// whose exponent is at most 0 and whose adjusted exponent (the exponent plus
// the coefficient's digits, less one) is at least -6, that form has no
// exponent part: the coefficient's digits with a point placed by the
// exponent, zeros before them where the point lies left of them, and a sign
// for a negative value (a negative zero too). Only the exponent part's
// letter depends on the context (its capitals), so such a text is the same
// under every context. Every other value (special ones, and those that str()
// writes with an exponent) is left to str().
//
// The value is read as the host's decimal module lays its objects out on a
// 64-bit host, the same on every series: after the object's head and cached
// hash, the number's flags, exponent, digit count, word count, allocated
// word count and words (base 10**19, least significant first). The caller
// makes sure the Decimal type has that size and compares the first value of
// each pass with its str() before it trusts the fields.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>

#include "runtime/ref.h"

namespace vornlex {

// Writes the decimal digits of value (one zero for zero) into the characters
// before end, two a step from the last; returns where they start.
inline char* DigitsBefore(unsigned long long value, char* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Whether instances of the Decimal type (the module's own class) are laid
// out as this unit reads them.
bool DecimalFieldsReadable(PyTypeObject* decimal_type);

// A new str of ASCII characters.
inline Ref AsciiText(const char* chars, Py_ssize_t size) {
  PyObject* text = PyUnicode_New(size, 127);
  if (text) std::memcpy(PyUnicode_1BYTE_DATA(text), chars, static_cast<std::size_t>(size));
  return Ref::steal(text);
}

// The most characters that a text made here has: a sign, "0.", six zeros and
// the digits of four words.
constexpr Py_ssize_t kDecimalTextCapacity = 1 + 2 + 6 + 4 * 19;

// Writes the text of a Decimal (or subclass) instance whose type's layout is
// readable into chars; returns its length, or -1 where str() must make it (a
// special value, an exponent part, a longer coefficient).
Py_ssize_t PlainDecimalChars(PyObject* decimal, char (&chars)[kDecimalTextCapacity]);

}  // namespace vornlex
