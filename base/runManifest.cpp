/*
 * Builds a JSON record of a run and its output files, and reads such records back. Writing takes
 * the file list from the output transaction, then parses the manifest already in the directory and
 * carries over the runs that still own unchanged files. Reading goes through a small recursive
 * parser into a tree whose nodes remember their place in the text, and from that tree into run
 * records. Arguments, settings and inputs are copied as raw JSON by those positions, so they pass
 * from one manifest to the next unchanged.
 */
#include "runManifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "checkedFile.h"
#include "jsonString.h"
#include "outputTransaction.h"
#include "wholeFile.h"

namespace zelta_out {

const char* const kManifestName = "zelta_run.json";

namespace {

std::string utc(std::time_t t) {
    char buf[32];
    std::tm tm {};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A JSON value of a manifest, with the span of its text.
struct Json {
    enum Type { Null, Literal, String, Array, Object } type = Null;
    std::string text;  // a string's value, a literal's (number, true, false) text
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    // Half-open offsets into the text given to the reader: text.substr(begin, end - begin) is the
    // value exactly as written, quotes or brackets included.
    size_t begin = 0, end = 0;

    // The first match wins when a key is repeated. The pointer leads into this value's own
    // members, so it lasts only as long as they do.
    const Json* member(const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
    // A missing key and a value of another type both give "", so callers that need the key test
    // for empty.
    std::string string(const std::string& key) const {
        const Json* v = member(key);
        return v && v->type == String ? v->text : std::string();
    }
};

// Reads the JSON the writer below writes (and any other well-formed JSON
// with \uXXXX escapes below 0x80 only).
class JsonReader {
public:
    // Keeps a reference, so the text must outlive the reader.
    explicit JsonReader(const std::string& text) : t_(text) {}
    // Only white space may follow the value; anything else after it makes the whole text invalid.
    bool document(Json& v) { return value(v, 0) && (skip(), p_ == t_.size()); }

private:
    void skip() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    bool string(std::string& out) {
        if (p_ >= t_.size() || t_[p_] != '"') return false;
        ++p_;
        while (p_ < t_.size() && t_[p_] != '"') {
            char c = t_[p_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= t_.size()) return false;
            c = t_[p_++];
            switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (p_ + 4 > t_.size()) return false;
                const long code = std::strtol(t_.substr(p_, 4).c_str(), nullptr, 16);
                if (code >= 0x80) return false;
                out += static_cast<char>(code);
                p_ += 4;
                break;
            }
            // The quote, the backslash and the slash stand for themselves after a backslash.
            default: out += c;
            }
        }
        if (p_ >= t_.size()) return false;
        ++p_;
        return true;
    }
    bool value(Json& v, int depth) {
        // Bounds the recursion on deeply nested input. The writer's own deepest value is at depth
        // 5: root 0, "earlier" 1, a run 2, its "files" 3, one file 4, its "bytes" 5.
        if (depth > 16) return false;
        skip();
        v.begin = p_;
        if (p_ >= t_.size()) return false;
        const char c = t_[p_];
        if (c == '"') {
            v.type = Json::String;
            if (!string(v.text)) return false;
        } else if (c == '[' || c == '{') {
            const bool object = c == '{';
            v.type = object ? Json::Object : Json::Array;
            ++p_;
            skip();
            const char close = object ? '}' : ']';
            bool first = true;
            while (p_ < t_.size() && t_[p_] != close) {
                // Once a comma is consumed an element must follow in the same pass, so "[1,]"
                // fails: the value parser meets "]" and reads nothing.
                if (!first) {
                    if (t_[p_] != ',') return false;
                    ++p_;
                    skip();
                }
                first = false;
                if (object) {
                    std::string key;
                    if (!string(key)) return false;
                    skip();
                    if (p_ >= t_.size() || t_[p_] != ':') return false;
                    ++p_;
                    // The element is added first and parsed in place. The recursive call grows
                    // only that element's own vectors, so the reference to it stays valid.
                    v.members.emplace_back(key, Json{});
                    if (!value(v.members.back().second, depth + 1)) return false;
                } else {
                    v.items.emplace_back();
                    if (!value(v.items.back(), depth + 1)) return false;
                }
                skip();
            }
            if (p_ >= t_.size()) return false;
            ++p_;
        } else {
            while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '-' ||
                                      t_[p_] == '+' || t_[p_] == '.'))
                ++p_;
            // No character was taken, so what stands here cannot start a value; without this test
            // an empty literal would be accepted.
            if (p_ == v.begin) return false;
            v.text = t_.substr(v.begin, p_ - v.begin);
            v.type = v.text == "null" ? Json::Null : Json::Literal;
        }
        v.end = p_;
        return true;
    }
    const std::string& t_;
    size_t p_ = 0;
};

// Needs a non-empty command and a "files" array; the other keys may be absent. Files are appended
// to the record, so pass a fresh one, and drop it on false, as it may be partly filled.
bool run_from_json(const Json& j, const std::string& text, RunRecord& run) {
    if (j.type != Json::Object) return false;
    run.command = j.string("command");
    run.start = j.string("start");
    run.end = j.string("end");
    const Json* settings = j.member("settings");
    const Json* inputs = j.member("inputs");
    const Json* files = j.member("files");
    if (run.command.empty() || !files || files->type != Json::Array) return false;
    const Json* arguments = j.member("arguments");
    run.arguments = arguments ? text.substr(arguments->begin, arguments->end - arguments->begin) : "[]";
    run.settings = settings ? text.substr(settings->begin, settings->end - settings->begin) : "{}";
    run.inputs = inputs ? text.substr(inputs->begin, inputs->end - inputs->begin) : "[]";
    for (const Json& f : files->items) {
        const Json* bytes = f.member("bytes");
        const std::string name = f.string("name");
        if (name.empty() || !bytes || bytes->type != Json::Literal) return false;
        run.files.emplace_back(name, std::atoll(bytes->text.c_str()));
    }
    return true;
}

// A file that cannot be examined gives -1, which no existing file's size equals.
long long size_now(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The indent is that of the line the array starts on; entries go two spaces deeper, and an empty
// list is written as "[]".
void files_json(std::ostringstream& j, const std::vector<std::pair<std::string, long long>>& files,
                const char* indent) {
    j << "[";
    for (size_t i = 0; i < files.size(); ++i)
        j << (i ? "," : "") << "\n" << indent << "  {\"name\": " << json_string(files[i].first)
          << ", \"bytes\": " << files[i].second << "}";
    if (!files.empty()) j << "\n" << indent;
    j << "]";
}

}  // namespace

bool read_run_manifest(const std::string& path, std::vector<RunRecord>& runs) {
    runs.clear();
    const std::string text = read_whole_file(path);
    Json j;
    JsonReader reader(text);
    if (text.empty() || !reader.document(j)) return false;
    RunRecord latest;
    // The latest run must be valid for the manifest to count, while a malformed earlier entry
    // below is merely left out.
    if (!run_from_json(j, text, latest)) return false;
    runs.push_back(latest);
    if (const Json* earlier = j.member("earlier"); earlier && earlier->type == Json::Array)
        for (const Json& e : earlier->items) {
            RunRecord run;
            if (run_from_json(e, text, run)) runs.push_back(run);
        }
    return true;
}

const RunRecord* run_that_wrote(const std::vector<RunRecord>& runs, const std::string& file,
                                const std::string& dir) {
    // The first record that names the file decides. If it says 120 bytes and the file now has 130,
    // the answer is nullptr and older records are not tried. The result points into the caller's
    // vector.
    for (const RunRecord& run : runs)
        for (const auto& [name, bytes] : run.files)
            if (name == file) return size_now(dir + file) == bytes ? &run : nullptr;
    return nullptr;
}

std::vector<std::string> study_list_images(const std::string& listFile) {
    std::ifstream in(listFile);
    std::vector<std::string> images;
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string id, file, fv;
        if (!(words >> id >> file)) continue;
        if (!table) {
            // Lines up to and including the header "id file ..." yield no image, so a list without
            // that header gives an empty result.
            table = id == "id" && file == "file";
            continue;
        }
        images.push_back(file);
    }
    return images;
}

void write_run_manifest(const RunInfo& run) {
    const auto files = outputs();
    std::ostringstream j;
    j << "{\n";
    j << "  \"command\": " << json_string(run.command) << ",\n";
    j << "  \"arguments\": [";
    for (size_t i = 0; i < run.arguments.size(); ++i) j << (i ? ", " : "") << json_string(run.arguments[i]);
    j << "],\n";
    j << "  \"settings\": {";
    bool first = true;
    for (const auto& s : run.settingsFiles) {
        // Unreadable settings files are left out, which is why a flag and not the loop index
        // decides on the comma.
        if (::access(s.c_str(), R_OK) != 0) continue;
        j << (first ? "" : ",") << "\n    " << json_string(s) << ": " << json_string(read_whole_file(s));
        first = false;
    }
    j << (first ? "" : "\n  ") << "},\n";
    j << "  \"seed\": " << (run.seed.empty() ? "null" : json_string(run.seed)) << ",\n";
    j << "  \"threads\": " << run.threads << ",\n";
    j << "  \"version\": " << json_string(run.version) << ",\n";
    j << "  \"start\": " << json_string(utc(run.start)) << ",\n";
    j << "  \"end\": " << json_string(utc(std::time(nullptr))) << ",\n";
    j << "  \"inputs\": [";
    for (size_t i = 0; i < run.inputs.size(); ++i) j << (i ? ", " : "") << json_string(run.inputs[i]);
    j << "],\n";
    j << "  \"files\": ";
    files_json(j, files, "  ");
    // The earlier runs whose files are still here, unchanged.
    std::vector<RunRecord> before, kept;
    // Must come before the write at the end, which may replace this file. The result can be
    // ignored: on failure the list is empty and no earlier run is carried over.
    read_run_manifest(kManifestName, before);
    for (RunRecord& run : before) {
        std::vector<std::pair<std::string, long long>> left;
        for (const auto& [name, bytes] : run.files) {
            bool rewritten = name == kManifestName;
            for (const auto& f : files) rewritten = rewritten || f.first == name;
            // If an earlier run wrote a (100 bytes) and b (50) and this run wrote a, the earlier
            // one keeps b alone while b still has 50 bytes; at 60 it has no file left and is
            // dropped. The order stays newest first.
            if (!rewritten && size_now(name) == bytes) left.emplace_back(name, bytes);
        }
        run.files = left;
        if (!left.empty()) kept.push_back(run);
    }
    j << ",\n  \"earlier\": [";
    for (size_t i = 0; i < kept.size(); ++i) {
        const RunRecord& r = kept[i];
        // Arguments, settings and inputs are already JSON text and go in as they are; quoting them
        // would turn the arrays and objects into strings.
        j << (i ? "," : "") << "\n    {\"command\": " << json_string(r.command) << ", \"start\": "
          << json_string(r.start) << ", \"end\": " << json_string(r.end) << ",\n     \"arguments\": "
          << r.arguments << ",\n     \"settings\": "
          << r.settings << ",\n     \"inputs\": " << r.inputs << ",\n     \"files\": ";
        files_json(j, r.files, "     ");
        j << "}";
    }
    j << (kept.empty() ? "" : "\n  ") << "]\n}\n";
    write_text_file(kManifestName, j.str());
}

}  // namespace zelta_out
