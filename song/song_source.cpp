// Positions, diagnostics and scalar values for the song compiler.
#include "song/song_source.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Turns YAML nodes into checked values and positioned diagnostics for the song compiler. report
// maps a node plus a character offset in its scalar text to a line and column, report_at stores
// the diagnostic and counts errors, and song_diagnostic_text renders one as file:line:column, or
// the file alone when line is 0. The read_ helpers check a scalar's kind and range, report on
// failure and leave out untouched. read_param_section walks a map of parameter fields, plain or
// grouped, and writes each into a byte table through read_param.
std::string song_diagnostic_text(const std::string &file, const SongDiagnostic &d) {
    std::string s = file;
    if (d.line > 0) s += ":" + std::to_string(d.line) + ":" + std::to_string(d.column);
    s += d.warning ? ": warning: " : ": error: ";
    return s + d.message;
}

// Warnings are stored too, but only errors raise the count.
void SourceContext::report_at(int line, int column, const std::string &message, bool warning) {
    diagnostics->push_back({line, column, warning, message});
    if (!warning) ++errors;
}

// The scalar's text begins after an opening quote, or on the line after a block indicator (| or >);
// a line break of the source, with the indentation after it, stands for one character of the text.
void SourceContext::report(const YAML::Node &at, std::size_t offset, const std::string &message,
                           bool warning) {
    const YAML::Mark m = at.Mark();
    if (m.is_null() || m.pos < 0 || static_cast<std::size_t>(m.pos) > source.size()) {
        report_at(0, 0, message, warning);
        return;
    }
    std::size_t p = static_cast<std::size_t>(m.pos);
    int line = m.line + 1, column = m.column + 1;
    {
        // Example: a quoted scalar marked at 0-based column 10 starts at column 11; stepping past
        // the quote gives 12, and offset 2 then gives 14.
        if (p < source.size() && (source[p] == '"' || source[p] == '\'')) {
            ++p, ++column;
        } else if (p < source.size() && (source[p] == '|' || source[p] == '>')) {
            while (p < source.size() && source[p] != '\n') ++p;
            // A block scalar's text starts after the indicator line's break and the indentation
            // that follows it.
            if (p < source.size()) ++p, ++line, column = 1;
            while (p < source.size() && source[p] == ' ') ++p, ++column;
        }
        // The walk stops at the end of source, so an offset past the text points at its end.
        for (std::size_t k = 0; k < offset && p < source.size(); ++k) {
            if (source[p] == '\n') {
                ++p, ++line, column = 1;
                while (p < source.size() && source[p] == ' ') ++p, ++column;
            } else {
                ++p, ++column;
            }
        }
    }
    report_at(line, column, message, warning);
}

bool read_text(SourceContext &cx, const YAML::Node &n, const char *what, std::string *out) {
    if (!n.IsScalar()) {
        cx.error(n, std::string("expected ") + what);
        return false;
    }
    *out = n.Scalar();
    return true;
}

bool read_int(SourceContext &cx, const YAML::Node &n, std::int64_t lo, std::int64_t hi,
              const std::string &what, std::int64_t *out) {
    const std::string range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    if (!n.IsScalar()) {
        cx.error(n, "expected " + what + range);
        return false;
    }
    const std::string &s = n.Scalar();
    char *end = nullptr;
    errno = 0;
    // errno catches values beyond long long, and end must reach the string's end, so '12x' or an
    // empty value is refused.
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || end != s.c_str() + s.size() || errno != 0) {
        cx.error(n, "expected " + what + range + ", not '" + s + "'");
        return false;
    }
    if (v < lo || v > hi) {
        cx.error(n, what + " " + s + " is outside" + range);
        return false;
    }
    *out = v;
    return true;
}

bool read_number(SourceContext &cx, const YAML::Node &n, double lo, double hi, const std::string &what,
                 double *out) {
    if (!n.IsScalar()) {
        cx.error(n, "expected " + what);
        return false;
    }
    const std::string &s = n.Scalar();
    char *end = nullptr;
    // strtod also takes forms such as 1e2; infinities and NaN are refused by the finiteness check.
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) {
        cx.error(n, "expected " + what + ", not '" + s + "'");
        return false;
    }
    if (v < lo || v > hi) {
        char range[64];
        // %g prints the bounds without trailing zeros.
        std::snprintf(range, sizeof range, " (%g to %g)", lo, hi);
        cx.error(n, what + " " + s + " is outside" + range);
        return false;
    }
    *out = v;
    return true;
}

namespace {

// b must be in lower case, since only a is folded; 'ON' matches "on", and both must end together.
bool lower_equal(const std::string &a, const char *b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && b[i] == 0;
}

bool is_integer_text(const std::string &s) {
    // A sign counts only when something follows it, so '-' alone and the empty string are not
    // integers.
    std::size_t i = s.size() > 1 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

} // namespace

bool read_param(SourceContext &cx, const YAML::Node &n, const ParamInfo &p, const std::string &name,
                std::uint8_t *out) {
    if (!n.IsScalar()) {
        cx.error(n, "expected a value for " + name);
        return false;
    }
    const std::string &s = n.Scalar();
    std::int64_t v = 0;
    switch (p.kind) {
    // A choice takes one of its names, or an integer from 0 to 255 stored as is.
    case ParamKind::Choice:
        if (!is_integer_text(s)) {
            const int c = param_choice_value(p.choices, s);
            if (c < 0) {
                cx.error(n, std::string("unknown ") + param_choice_noun(p.choices) + " '" + s + "' (" +
                                param_choice_list(p.choices) + ")");
                return false;
            }
            *out = static_cast<std::uint8_t>(c);
            return true;
        }
        if (!read_int(cx, n, 0, 255, name, &v)) return false;
        *out = static_cast<std::uint8_t>(v);
        return true;
    case ParamKind::Switch:
        // Switch words match regardless of case; anything else must be an integer from 0 to 255.
        if (lower_equal(s, "on") || lower_equal(s, "true") || lower_equal(s, "yes")) {
            *out = 1;
            return true;
        }
        if (lower_equal(s, "off") || lower_equal(s, "false") || lower_equal(s, "no")) {
            *out = 0;
            return true;
        }
        if (!is_integer_text(s)) {
            cx.error(n, "expected on or off for " + name + ", not '" + s + "'");
            return false;
        }
        if (!read_int(cx, n, 0, 255, name, &v)) return false;
        *out = static_cast<std::uint8_t>(v);
        return true;
    case ParamKind::Signed:
        // Signed values are stored offset by 64: -64 becomes 0, 0 becomes 64, 63 becomes 127; up
        // to 191 is accepted with a warning, giving at most 255.
        if (!read_int(cx, n, -64, 191, name, &v)) return false;
        if (v > 63) cx.warning(n, name + " " + s + " lies above 63, the top of its scale");
        *out = static_cast<std::uint8_t>(v + 64);
        return true;
    // Level, and any kind not handled above, takes 0 to 255 and warns above 127.
    case ParamKind::Level:
        break;
    }
    if (!read_int(cx, n, 0, 255, name, &v)) return false;
    if (v > 127) cx.warning(n, name + " " + s + " lies above 127, the top of the parameter scale");
    *out = static_cast<std::uint8_t>(v);
    return true;
}

// Accepts three key forms: 'group.field', a plain field with no group, or a group name holding a
// map of its fields; keys in skip are ignored here. Each value is written to bytes at its entry's
// index.
void read_param_section(SourceContext &cx, const YAML::Node &section, const ParamInfo *table, int count,
                        std::uint8_t *bytes, const char *what, const std::vector<std::string> &skip) {
    if (!section.IsMap()) {
        cx.error(section, std::string("expected the fields of ") + what + " as a map (name: value)");
        return;
    }
    for (const auto &kv : section) {
        const std::string key = kv.first.Scalar();
        bool skipped = false;
        for (const std::string &k : skip) skipped = skipped || k == key;
        if (skipped) continue;
        const std::size_t dot = key.find('.');
        if (dot != std::string::npos) {
            const int i = param_find(table, count, key.substr(0, dot), key.substr(dot + 1));
            if (i < 0) {
                cx.error(kv.first, std::string("unknown ") + what + " field '" + key + "'");
                continue;
            }
            read_param(cx, kv.second, table[i], key, &bytes[table[i].index]);
            continue;
        }
        const int i = param_find(table, count, "", key);
        if (i >= 0) {
            read_param(cx, kv.second, table[i], key, &bytes[table[i].index]);
            continue;
        }
        bool group = false;
        // A key that is neither a plain field nor a group name is unknown.
        for (int k = 0; k < count && !group; ++k) group = key == table[k].group;
        if (!group) {
            // Each group is listed once only when its entries sit together in the table, since
            // only neighbouring repeats are merged.
            std::vector<std::string> names;
            for (int k = 0; k < count; ++k) {
                const std::string name = table[k].group[0] ? table[k].group : table[k].field;
                if (names.empty() || names.back() != name) names.push_back(name);
            }
            for (const std::string &k : skip) names.push_back(k);
            std::string known;
            for (const std::string &name : names) known += (known.empty() ? "" : ", ") + name;
            cx.error(kv.first, std::string("unknown ") + what + " field '" + key + "' (" + known + ")");
            continue;
        }
        if (!kv.second.IsMap()) {
            cx.error(kv.second,
                     "expected the fields of " + key + " as a map, e.g. {" + key + "." + "field: value}");
            continue;
        }
        for (const auto &f : kv.second) {
            const std::string field = f.first.Scalar();
            const int j = param_find(table, count, key, field);
            if (j < 0) {
                // The message lists only the fields of this group.
                std::string known;
                for (int k = 0; k < count; ++k)
                    if (key == table[k].group)
                        known += (known.empty() ? "" : ", ") + std::string(table[k].field);
                cx.error(f.first, "unknown field '" + field + "' of " + key + " (" + known + ")");
                continue;
            }
            read_param(cx, f.second, table[j], key + "." + field, &bytes[table[j].index]);
        }
    }
}
