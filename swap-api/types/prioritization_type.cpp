/*
 * Writes and reads the priority-fee variant as externally tagged JSON. Serialization picks its
 * branch from the type the variant holds. Reading first rejects bare strings and non-objects with
 * positioned errors. It then requires exactly one member, whose key chooses the variant, reads
 * that member's fields through an ObjectReader, and wraps any field error with the key.
 */
#include "swap-api/types/prioritization_type.h"

#include <array>
#include <string_view>

#include "json/error.h"
#include "json/read.h"

namespace kestrom::api {

void prioritization_type_serialize(json::Writer& out, const PrioritizationType& type) {
  out.begin_object();
  if (const auto* jito = std::get_if<JitoPrioritization>(&type.value)) {
    out.key("jito").begin_object().member("lamports", jito->lamports).end_object();
  } else {
    const auto& budget = std::get<ComputeBudgetPrioritization>(type.value);
    // estimatedMicroLamports is always written, as null when the estimate is absent.
    out.key("computeBudget").begin_object().member("microLamports", budget.micro_lamports);
    out.key("estimatedMicroLamports");
    if (budget.estimated_micro_lamports) {
      out.value(*budget.estimated_micro_lamports);
    } else {
      out.null();
    }
    out.end_object();
  }
  out.end_object();
}

Result<PrioritizationType> prioritization_type_deserialize(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kTags = {"jito", "computeBudget"};
  if (v.is_string()) {
    // A string naming a real tag gets the invalid-type error and any other string gets the
    // unknown-variant error; both point just after the string.
    const bool named = v.string() == kTags[0] || v.string() == kTags[1];
    return fail(json::at(named ? json::invalid_type("unit variant", "struct variant")
                               : json::unknown_variant(v.string(), kTags),
                         v.position_after()));
  }
  if (!v.is_object()) {
    const json::Position p = v.position_before();
    // When the position is known, the error column is one past the value's start.
    return fail(json::make_error(json::Category::syntax, "expected value",
                                 p.known() ? json::Position{p.line, p.column + 1} : p));
  }
  if (v.members().size() != 1) {
    return fail(json::invalid_value(v, "map with a single key"));
  }
  const json::Member& m = v.members().front();
  const auto u64 = [](std::uint64_t& target) {
    return [&target](const json::Value& x) -> Result<void> {
      target = KESTROM_TRY(json::as_u64(x));
      return {};
    };
  };
  // The read result is kept rather than returned at once, so its error can be wrapped with the
  // member key on the way out.
  Result<void> read;
  std::optional<PrioritizationType> type;
  if (m.key == kTags[0]) {
    JitoPrioritization jito;
    read = json::ObjectReader("struct variant PrioritizationType::Jito")
               .required("lamports", u64(jito.lamports))
               .read(m.value);
    // Built after read(m.value) has filled jito through the u64 callback; it is returned only when
    // read succeeded.
    type = PrioritizationType{jito};
  } else if (m.key == kTags[1]) {
    ComputeBudgetPrioritization budget;
    read = json::ObjectReader("struct variant PrioritizationType::ComputeBudget")
               .required("microLamports", u64(budget.micro_lamports))
               .optional("estimatedMicroLamports",
                         [&](const json::Value& x) -> Result<void> {
                           budget.estimated_micro_lamports = KESTROM_TRY(json::as_u64(x));
                           return {};
                         })
               .read(m.value);
    type = PrioritizationType{budget};
  } else {
    return fail(json::at(json::unknown_variant(m.key, kTags), m.after_key));
  }
  if (!read) return fail(json::in_member(std::move(read).error(), m.key));
  return *type;
}

}  // namespace kestrom::api
