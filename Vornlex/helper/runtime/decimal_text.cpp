// A Decimal's text made natively from its fields, for the values whose str()
// has no exponent part (see the header for the form and the layout).
#include "runtime/decimal_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vornlex {
namespace {

// The number inside a Decimal, as the decimal module's arithmetic lays it out.
struct DecimalNumber {
  std::uint8_t flags;
  Py_ssize_t exponent;
  Py_ssize_t digits;
  Py_ssize_t words;
  Py_ssize_t allocated;
  const std::uint64_t* data;  // owned by the Decimal
};

struct DecimalObject {
  PyObject_HEAD
  Py_hash_t hash;
  DecimalNumber number;
  std::uint64_t inline_words[4];
};
// The decimal module's objects on a 64-bit host.
static_assert(sizeof(void*) != 8 || sizeof(DecimalObject) == 104, "Decimal layout");

constexpr std::uint8_t kNegative = 1;
constexpr std::uint8_t kSpecial = 2 | 4 | 8;  // infinity, quiet and signalling NaN
constexpr int kWordDigits = 19;
constexpr std::uint64_t kRadix = 10000000000000000000ULL;
// Longer coefficients are rare enough to leave to str().
constexpr Py_ssize_t kMaxWords = 4;

}  // namespace

bool DecimalFieldsReadable(PyTypeObject* decimal_type) {
  return sizeof(void*) == 8 &&
         decimal_type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(DecimalObject));
}

Py_ssize_t PlainDecimalChars(PyObject* decimal, char (&chars)[kDecimalTextCapacity]) {
  const DecimalNumber& number = reinterpret_cast<const DecimalObject*>(decimal)->number;
  if (number.flags & kSpecial) return -1;
  const Py_ssize_t words = number.words;
  if (words < 1 || words > kMaxWords || words > number.allocated || !number.data) return -1;
  const Py_ssize_t exponent = number.exponent;
  const Py_ssize_t digits = number.digits;
  if (exponent > 0 || exponent + digits - 1 < -6) return -1;
  // The coefficient's digits: each word's, the lower words' to 19 digits.
  char coefficient[kMaxWords * kWordDigits];
  char* const end = coefficient + sizeof coefficient;
  char* start = end;
  for (Py_ssize_t i = 0; i < words; ++i) {
    const std::uint64_t word = number.data[i];
    if (word >= kRadix) return -1;
    char* const word_end = start;
    start = DigitsBefore(word, start);
    if (i + 1 < words) {
      while (word_end - start < kWordDigits) *--start = '0';
    }
  }
  if (end - start != digits) return -1;
  // Digits after the point, and the zeros between the point and the digits.
  const Py_ssize_t fraction = -exponent;
  const Py_ssize_t whole = digits - fraction;
  const auto count = [](Py_ssize_t n) { return static_cast<std::size_t>(n); };
  char* out = chars;
  if (number.flags & kNegative) *out++ = '-';
  if (fraction == 0) {
    std::memcpy(out, start, count(digits));
    out += digits;
  } else if (whole > 0) {
    std::memcpy(out, start, count(whole));
    out[whole] = '.';
    std::memcpy(out + whole + 1, start + whole, count(fraction));
    out += digits + 1;
  } else {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', count(-whole));
    out += -whole;
    std::memcpy(out, start, count(digits));
    out += digits;
  }
  return out - chars;
}

}  // namespace vornlex
