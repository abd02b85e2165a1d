/*
 * Maps each integer parse failure kind to fixed text: a debug form that names the kind, and a
 * display form that reads as a sentence.
 */
#include "base/parse_int.h"

namespace kestrom {

std::string_view int_error_debug(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty:
      return "ParseIntError { kind: Empty }";
    case IntErrorKind::InvalidDigit:
      return "ParseIntError { kind: InvalidDigit }";
    case IntErrorKind::PosOverflow:
      break;
  }
  // PosOverflow breaks out to this return, as does any value outside the three named kinds, so
  // every path returns some text.
  return "ParseIntError { kind: PosOverflow }";
}

std::string_view int_error_display(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty:
      return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit:
      return "invalid digit found in string";
    case IntErrorKind::PosOverflow:
      break;
  }
  return "number too large to fit in target type";
}

}  // namespace kestrom
