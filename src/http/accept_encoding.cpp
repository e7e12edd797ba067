/*
 * Turns Accept-Encoding field values into q-values for identity, br and gzip, and chooses which
 * stored representation to send. accepted_codings walks each field value and splits it on commas
 * into elements. Each element splits on semicolons into a coding name and parameters, and the
 * highest q-value seen per coding is recorded; "*" then fills in the codings left unlisted.
 * choose_coding compares the stored sizes of the admitted variants. Q-values are integers in
 * thousandths throughout.
 */
#include "http/accept_encoding.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/ascii.h"

namespace sitepack::http {
namespace {

// Strips spaces and tabs from both ends; an all-blank slice comes back empty.
ByteSlice trim_blanks(ByteSlice s) {
    std::uint64_t from = 0;
    std::uint64_t to = s.size;
    while (from < to && (s.data[from] == ' ' || s.data[from] == '\t')) ++from;
    while (to > from && (s.data[to - 1] == ' ' || s.data[to - 1] == '\t')) --to;
    return {s.data + from, to - from};
}

// "0", "0.", "0.d", "0.dd", "0.ddd", "1", "1.", "1.0" ... "1.000".
std::optional<std::uint16_t> parse_qvalue(std::string_view text) {
    // Example: "0.5" starts at 0 and adds 5 times 100, giving 500; "0.1234" has more than five
    // characters and is refused; "1.5" gives 1500 and fails the final check.
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    std::uint16_t value = text[0] == '1' ? 1000 : 0;
    if (text.size() == 1) return value;
    if (text[1] != '.' || text.size() > 5) return std::nullopt;
    std::uint16_t scale = 100;
    for (std::size_t i = 2; i < text.size(); ++i, scale /= 10) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = static_cast<std::uint16_t>(value + (text[i] - '0') * scale);
    }
    // Above 1000 only when the text starts with "1" and has a nonzero decimal, such as "1.001",
    // which gives 1001.
    return value <= 1000 ? std::optional<std::uint16_t>(value) : std::nullopt;
}

enum class Coding { Identity, Br, Gzip, Any, Other };

// Names compare without regard to ASCII case, except "*", which must match exactly.
Coding coding_named(std::string_view name) {
    if (equals_ignoring_ascii_case(name, "br")) return Coding::Br;
    if (equals_ignoring_ascii_case(name, "gzip") || equals_ignoring_ascii_case(name, "x-gzip")) return Coding::Gzip;
    if (equals_ignoring_ascii_case(name, "identity")) return Coding::Identity;
    if (name == "*") return Coding::Any;
    return Coding::Other;
}

// The q-values found, absent for a coding the field does not name.
struct Listed {
    std::optional<std::uint16_t> identity, br, gzip, any;
};

// An absent slot counts as 0, so the first q-value is stored as it is and a repeated coding keeps
// the larger value.
void keep_highest(std::optional<std::uint16_t>& slot, std::uint16_t q) { slot = std::max(slot.value_or(0), q); }

// One element: a coding, then parameters after ";", of which only "q" counts.
void add_element(ByteSlice element, Listed& listed) {
    const void* semicolon = element.size ? std::memchr(element.data, ';', element.size) : nullptr;
    const std::uint64_t name_end =
        semicolon ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(semicolon) - element.data)
                  : element.size;
    const ByteSlice name = trim_blanks({element.data, name_end});
    // An empty element, as from "gzip,,br" or a trailing comma, is skipped.
    if (name.size == 0) return;
    std::uint16_t q = 1000;
    ByteSlice rest{element.data + name_end, element.size - name_end};
    while (rest.size > 0) {
        // rest starts at a ";"
        const void* next = rest.size > 1 ? std::memchr(rest.data + 1, ';', rest.size - 1) : nullptr;
        const std::uint64_t end =
            next ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(next) - rest.data) : rest.size;
        const ByteSlice parameter = trim_blanks({rest.data + 1, end - 1});
        const std::string_view text = parameter.view();
        const std::size_t equals = text.find('=');
        // A parameter without "=" or with a key other than q has no effect; when several q
        // parameters appear, the last one wins.
        if (equals != std::string_view::npos) {
            const std::string_view key = text.substr(0, equals);
            if (equals_ignoring_ascii_case(trim_blanks(ByteSlice::of(key)).view(), "q")) {
                const std::optional<std::uint16_t> parsed =
                    parse_qvalue(trim_blanks(ByteSlice::of(text.substr(equals + 1))).view());
                // A malformed q-value drops the whole element, so "gzip;q=2" records nothing for
                // gzip.
                if (!parsed) return;
                q = *parsed;
            }
        }
        rest = {rest.data + end, rest.size - end};
    }
    switch (coding_named(name.view())) {
        case Coding::Identity: keep_highest(listed.identity, q); break;
        case Coding::Br: keep_highest(listed.br, q); break;
        case Coding::Gzip: keep_highest(listed.gzip, q); break;
        case Coding::Any: keep_highest(listed.any, q); break;
        case Coding::Other: break;
    }
}

void add_value(ByteSlice value, Listed& listed) {
    while (true) {
        const void* comma = value.size ? std::memchr(value.data, ',', value.size) : nullptr;
        const std::uint64_t end =
            comma ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(comma) - value.data) : value.size;
        add_element({value.data, end}, listed);
        if (!comma) return;
        // Resumes after the comma; a trailing comma leaves one empty element, which add_element
        // ignores.
        value = {value.data + end + 1, value.size - end - 1};
    }
}

}  // namespace

AcceptedCodings accepted_codings(const ParsedRequest& request) {
    AcceptedCodings accepted;
    // With no Accept-Encoding field recorded, the defaults stand: identity at 1000, br and gzip at
    // 0.
    if (!request.accept_encoding.first) return accepted;
    Listed listed;
    for_each_field_value(request.head, "accept-encoding", request.accept_encoding, [&](ByteSlice value) {
        add_value(value, listed);
        return true;
    });
    // An unlisted coding takes the "*" value, or else 0 for br and gzip and 1000 for identity;
    // "gzip, *;q=0" gives gzip 1000, br 0 and identity 0.
    accepted.br = listed.br.value_or(listed.any.value_or(0));
    accepted.gzip = listed.gzip.value_or(listed.any.value_or(0));
    accepted.identity = listed.identity.value_or(listed.any.value_or(1000));
    return accepted;
}

std::optional<std::string_view> content_coding_name(StoredCoding coding) {
    switch (coding) {
        case StoredCoding::Identity: return std::nullopt;
        case StoredCoding::Br: return "br";
        case StoredCoding::Gzip: return "gzip";
    }
    return std::nullopt;
}

// Example: with sizes identity 1000, br 300 and gzip 300, and q-values br 500 and gzip 1000, br
// first beats identity on size, then gzip ties br on size and wins on its higher q.
StoredCoding choose_coding(const StoredSizes& sizes, const AcceptedCodings& accepted) {
    struct Candidate {
        StoredCoding coding;
        std::optional<std::uint64_t> size;
        std::uint16_t q;
    };
    // In the order that breaks the last ties.
    const Candidate candidates[] = {
        {StoredCoding::Identity, sizes.identity, accepted.identity},
        {StoredCoding::Br, sizes.br, accepted.br},
        {StoredCoding::Gzip, sizes.gzip, accepted.gzip},
    };
    const Candidate* best = nullptr;
    for (const Candidate& candidate : candidates) {
        // A variant that is not stored, or that is refused with q 0, is not a candidate;
        // identity's size is always present.
        if (!candidate.size || candidate.q == 0) continue;
        if (best == nullptr || *candidate.size < *best->size ||
            (*candidate.size == *best->size && candidate.q > best->q)) {
            best = &candidate;
        }
    }
    // When every candidate is refused, identity is sent anyway.
    return best ? best->coding : StoredCoding::Identity;
}

}  // namespace sitepack::http
