// Shared by the parts of the song compiler: positions of YAML nodes and of characters inside their
// text, diagnostics, and the reading of scalar values.
#pragma once

#include "song/song_compiler.h"
#include "song/song_params.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>
#include <vector>

struct SourceContext {
    const std::string &source;
    std::vector<SongDiagnostic> *diagnostics;
    int errors = 0;

    void error(const YAML::Node &at, const std::string &message) { report(at, 0, message, false); }
    void warning(const YAML::Node &at, const std::string &message) { report(at, 0, message, true); }
    // A message about the character `offset` bytes into the text of scalar `at`.
    void report(const YAML::Node &at, std::size_t offset, const std::string &message, bool warning);
    void report_at(int line, int column, const std::string &message, bool warning);
};

// The scalar's text; false (with an error "expected WHAT") when the node is no scalar.
bool read_text(SourceContext &cx, const YAML::Node &n, const char *what, std::string *out);
// An integer lo..hi; false with an error naming `what` and the range.
bool read_int(SourceContext &cx, const YAML::Node &n, std::int64_t lo, std::int64_t hi,
              const std::string &what, std::int64_t *out);
// A number lo..hi.
bool read_number(SourceContext &cx, const YAML::Node &n, double lo, double hi, const std::string &what,
                 double *out);

// A parameter value of the kind `p` describes, as its byte. `name` is how the message calls it.
bool read_param(SourceContext &cx, const YAML::Node &n, const ParamInfo &p, const std::string &name,
                std::uint8_t *out);

// Reads a named-parameter section (a patch's or the globals'): keys are top-level fields, groups
// holding maps of fields, or dotted paths. Keys in `skip` are left to the caller. Unknown keys are
// errors naming `what`.
void read_param_section(SourceContext &cx, const YAML::Node &section, const ParamInfo *table, int count,
                        std::uint8_t *bytes, const char *what, const std::vector<std::string> &skip);

// Reads the patches section into `patches` (program order) and their names.
struct PatchSet {
    std::vector<std::string> names;
    std::vector<SongPatch> patches;
    int find(const std::string &name) const;
};
// The patch every unset field comes from: each parameter's documented fallback, polyphony 8, no
// modulation entries.
SongPatch song_default_patch();
void compile_patches(SourceContext &cx, const YAML::Node &section, PatchSet *set);
// One patch: `base` is the starting point; fields of `node` override it. Keys in `skip` are ignored.
void compile_patch_fields(SourceContext &cx, const YAML::Node &node, SongPatch *patch,
                          const std::vector<std::string> &skip);

// Reads the globals section into the globals block (22 bytes plus any `extra` bytes).
void compile_globals(SourceContext &cx, const YAML::Node &section, std::vector<std::uint8_t> *block);

// Reads the speech section; `names` receives the text names in table order.
void compile_speech(SourceContext &cx, const YAML::Node &section, std::vector<std::string> *names,
                    std::vector<std::string> *texts);
