// Writing applet containers and reading the applet directives of
// assembler text.
#include "tools/kvapplet/kvapplet.h"

#include "platform/amigaos4/os_byte_order.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The container under construction. Numbers are stored with the high byte first whatever the
// host's order, so the same description gives the same plain bytes on every machine.
struct Bytes {
    std::vector<uint8_t> data;
    void byte(int v) { data.push_back(static_cast<uint8_t>(v)); }
    // Keeps only the low 16 bits: -1 is stored as FF FF.
    void be16(int32_t v) {
        uint8_t b[2];
        os_store_be16(b, uint16_t(v));
        data.insert(data.end(), b, b + 2);
    }
    void be32(int32_t v) {
        uint8_t b[4];
        os_store_be32(b, uint32_t(v));
        data.insert(data.end(), b, b + 4);
    }
    // The closing zero is part of the text, so a name of 5 characters takes 6 bytes.
    void text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        byte(0);
    }
    void append(const std::vector<uint8_t>& more) {
        data.insert(data.end(), more.begin(), more.end());
    }
    int32_t size() const { return static_cast<int32_t>(data.size()); }
};

// Replaces the contents of out with the whole file. The check comes first because opening a
// directory for reading can succeed and fail only at the first read, which would give a less
// helpful message.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    if (!kvapplet_check_host_file(path, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    out->clear();
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        out->insert(out->end(), block, block + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it has to be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *error = "cannot read " + path;
    return !failed;
}

// A flag has three states. Unset writes no section at all, which differs from an explicit 0; a set
// flag is stored as 0 or 1, so 7 becomes 1.
void flag_section(Bytes& b, int tag, const std::optional<int32_t>& value) {
    if (!value) return;
    b.byte(tag);
    b.byte(*value ? 1 : 0);
}

bool build_plain(const kvAppletDescription& d, const std::vector<uint8_t>& chunk, Bytes& b,
                 std::string* error) {
    // Sections follow the magic, each starting with a tag byte. Most carry no overall length, so a
    // reader can step over them only by knowing their layout: a change to the fields of one
    // section shifts everything after it. The result is false only when a linked file cannot be
    // read, and b is then left half filled.
    b.data = {'K', 'V', 'A', 0};
    b.byte(10);
    b.byte(d.major);
    b.byte(d.minor);
    // One given dimension is enough to write the section; the other is filled in, so a width of
    // 800 alone gives 800 by 480.
    if (d.width || d.height) {
        b.byte(3);
        b.be16(d.width.value_or(640));
        b.be16(d.height.value_or(480));
    }
    if (d.title) {
        // The length is a signed 16-bit number, so longer titles are cut to 32767 bytes. The
        // length stands in front, so no closing zero follows.
        size_t n = d.title->size() > 32767 ? 32767 : d.title->size();
        b.byte(4);
        b.be16(static_cast<int32_t>(n));
        b.data.insert(b.data.end(), d.title->begin(), d.title->begin() + n);
    }
    if (d.background) {
        b.byte(5);
        b.be32(*d.background);
    }
    if (d.x || d.y) {
        // Both coordinates are always written together; -100000 takes the place of one that was
        // not given.
        b.byte(6);
        b.be32(d.x.value_or(-100000));
        b.be32(d.y.value_or(-100000));
    }
    if (d.desktop) b.byte(7);
    if (d.display_mode) {
        b.byte(16);
        b.byte(*d.display_mode);
    }
    flag_section(b, 18, d.borderless);
    flag_section(b, 19, d.fixed);
    flag_section(b, 20, d.sizeable);
    flag_section(b, 21, d.hide_titlebar);
    flag_section(b, 24, d.hide_pointer);
    flag_section(b, 25, d.no_modeswitch);
    if (d.screen_width || d.screen_height) {
        b.byte(22);
        // A missing screen dimension is written as -1, which is stored as FF FF.
        b.be16(d.screen_width.value_or(-1));
        b.be16(d.screen_height.value_or(-1));
    }
    if (d.depth) {
        b.byte(23);
        b.byte(*d.depth);
    }
    if (d.backfill_type) {
        b.byte(17);
        b.byte(d.backfill_type);
        // Indexed by backfill type: how many values follow the type byte. It must agree with the
        // counts directive_backfill reads, such as 5 for type 4; a type outside 1 to 4 writes no
        // values.
        static const int counts[5] = {0, 1, 2, 1, 5};
        int count = d.backfill_type >= 1 && d.backfill_type <= 4 ? counts[d.backfill_type] : 0;
        for (int i = 0; i < count; ++i)
            b.be32(d.backfill_values[i]);
        // The scale byte belongs to the layout only above version 3.1: 3.2 and 4.0 have it, 3.1
        // and 2.5 do not.
        if (d.backfill_type == 4 && (d.major > 3 || (d.major == 3 && d.minor > 1)))
            b.byte(d.backfill_scale);
    }
    for (int i = 0; i < 5; ++i) {
        if (d.texts[i].empty()) continue;
        // The tag is derived from the index, so texts[0] gets 11 and texts[4] gets 15. Empty texts
        // are left out, and the order of the array must not change.
        b.byte(11 + i);
        b.text(d.texts[i]);
    }
    if (!d.labels.empty()) {
        b.byte(9);
        b.be32(static_cast<int32_t>(d.labels.size()));
        for (const kvAppletLabel& label : d.labels) {
            b.be32(label.value);
            b.text(label.name);
        }
    }
    if (!d.includes.empty()) {
        b.byte(27);
        b.be32(static_cast<int32_t>(d.includes.size()));
        for (const kvAppletInclude& inc : d.includes) {
            b.be32(inc.first_line);
            b.be32(inc.last_line);
            b.be32(inc.base_line);
            b.text(inc.file);
            // An include without a container of its own is credited to the source of the whole
            // applet.
            b.text(inc.container.empty() ? d.source_name : inc.container);
        }
    }
    // The names of the preload records and the bytes of their linked files
    // live in a skipped section; the records point at them.
    std::vector<int32_t> name_offsets, data_offsets, data_lengths;
    if (!d.preloads.empty()) {
        Bytes blob;
        // Offsets count from the start of the unpacked container. The blob is preceded by a tag
        // byte and a 4-byte length, hence the 5: with 100 bytes written so far it starts at 105,
        // so a first name "a.png" lies at 105 and its linked file at 111. Nothing may be added to
        // b between this line and the tag byte below, or every offset is wrong.
        const int32_t blob_start = b.size() + 5;
        for (const kvAppletPreload& p : d.preloads) {
            name_offsets.push_back(blob_start + blob.size());
            blob.text(p.name);
            std::vector<uint8_t> bytes;
            if (!p.link.empty() && !read_file(p.link, &bytes, error)) return false;
            // Offset 0 and length 0 mean no linked bytes; an empty linked file is recorded just
            // like a preload without a link.
            data_offsets.push_back(bytes.empty() ? 0 : blob_start + blob.size());
            data_lengths.push_back(static_cast<int32_t>(bytes.size()));
            blob.append(bytes);
        }
        // The one section written with tag 0. Its length lets a reader pass over the bytes, which
        // only the preload records refer to.
        b.byte(0);
        b.be32(blob.size());
        b.append(blob.data);
    }
    if (!d.linked_files.empty()) {
        b.byte(26);
        b.be32(static_cast<int32_t>(d.linked_files.size()));
        b.be32(0);
        for (const kvAppletLinkedFile& f : d.linked_files) {
            std::vector<uint8_t> bytes;
            // The file's contents are copied into the container behind its name and size; the host
            // path itself is not stored.
            if (!read_file(f.host_path, &bytes, error)) return false;
            b.text(f.name);
            b.be32(static_cast<int32_t>(bytes.size()));
            b.append(bytes);
        }
    }
    if (!d.preloads.empty()) {
        b.byte(2);
        b.be32(static_cast<int32_t>(d.preloads.size()));
        for (size_t i = 0; i < d.preloads.size(); ++i) {
            const kvAppletPreload& p = d.preloads[i];
            b.byte(p.type);
            b.be32(p.id);
            b.be32(name_offsets[i]);
            // Counts the closing zero that text() wrote, so it is never 0, even for a button,
            // which has no name.
            b.be32(static_cast<int32_t>(p.name.size() + 1));
            b.be32(data_offsets[i]);
            b.be32(data_lengths[i]);
            b.be32(p.transparency);
            b.be32(p.load_alpha);
            b.be32(p.source_line);
            // The fields up to here are common to all types; types 1, 2, 5 and 7 add more, and the
            // rest end here. There is no length per record, so the type alone tells a reader where
            // the next one begins.
            switch (p.type) {
            case 1:
                for (int32_t v : {p.width, p.height, p.x, p.y, p.global_alpha})
                    b.be16(v);
                break;
            case 2:
                // The byte exists only from major version 3 on.
                if (d.major > 2) b.byte(p.from_disk);
                break;
            case 5:
                for (int32_t v : {p.x1, p.y1, p.x2, p.y2})
                    b.be16(v);
                break;
            case 7:
                for (int32_t v : {p.width, p.height, p.frames, p.frames_per_row, p.x, p.y})
                    b.be16(v);
                break;
            default: break;
            }
        }
    }
    // The chunk comes last, after all the sections that describe the applet.
    b.byte(1);
    b.be32(static_cast<int32_t>(chunk.size()));
    b.append(chunk);
    return true;
}

// ---- Directives ------------------------------------------------------------

bool split_words(const std::string& line, std::vector<std::string>* words, std::string* error) {
    // Appends the words of one line to words, the directive's name first. Words already pushed
    // stay there when a missing quote makes it fail.
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // A semicolon starts a comment only where a new word would begin: in a;b or inside quotes
        // it is an ordinary character.
        if (c == ';') break; // a comment ends the line
        // A word runs to the next blank; a part in double quotes (a whole
        // word, or the value of key="value") may hold blanks, and its quotes
        // are not part of the word.
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '\n') {
            // Quoted and unquoted parts join into one word, so link="my file" becomes link=my
            // file, which directive_preload can split at the equals sign.
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i < line.size()) d = line[i++];
                word += d;
            }
            if (!closed) {
                *error = "missing closing quote";
                return false;
            }
        }
        // An empty pair of quotes still makes a word, so an empty value keeps its place in the
        // count.
        words->push_back(word);
    }
    return true;
}

// Reads decimal numbers, or hexadecimal ones after $ or 0x, with an optional minus in front: -$10
// is -16. On failure out keeps its old value.
bool parse_int(const std::string& text, int32_t* out) {
    const char* s = text.c_str();
    bool negative = *s == '-';
    if (negative) ++s;
    int base = 10;
    if (*s == '$') {
        base = 16;
        ++s;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // Catches an empty text and a prefix with no digits after it, such as "-", "$" or "0x".
    if (!*s) return false;
    errno = 0;
    char* end = nullptr;
    // Read in 64 bits so that unsigned 32-bit values fit: $FFFFFFFF passes the limit below and is
    // stored as -1, the same 32 bits. Trailing characters, as in 12a, are refused through end.
    long long v = strtoll(s, &end, base);
    if (*end || errno || v > 0xffffffffLL) return false;
    if (negative) v = -v;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// Holds references only, so the word list and the error string must outlive it.
struct Args {
    const std::vector<std::string>& words;
    std::string* error;
    // Fills outs from consecutive words starting at first. A missing word and a malformed one give
    // the same error; values read before it have already been stored, and words after the last one
    // wanted are not looked at.
    bool ints(size_t first, std::initializer_list<int32_t*> outs) {
        size_t i = first;
        for (int32_t* out : outs) {
            if (i >= words.size() || !parse_int(words[i], out)) {
                *error =
                    "number expected after " + words[0] + " " + (words.size() > 1 ? words[1] : "");
                return false;
            }
            ++i;
        }
        return true;
    }
};

// The directive functions share one result: 1 when the line was taken, -1 with the error set when
// it was not. 0 is left to kvapplet_parse_directive, for lines that are no applet directives.
int directive_applet(const std::vector<std::string>& w, kvAppletDescription* d,
                     std::string* error) {
    if (w.size() < 3) {
        *error = ".applet needs a field and a value";
        return -1;
    }
    if (w[1] == "label") {
        kvAppletLabel label;
        // Exactly four words, as in .applet label "Start" 12. Each label is added to the list,
        // even if its name is there already.
        if (w.size() != 4 || !parse_int(w[3], &label.value)) {
            *error = ".applet label needs a name and a value";
            return -1;
        }
        label.name = w[2];
        d->labels.push_back(label);
        return 1;
    }
    if (w[1] == "version") {
        int major = 0, minor = 0;
        // Both parts must fit a byte, because build_plain writes them as one byte each. They also
        // decide which optional bytes it writes, such as the backfill scale.
        if (sscanf(w[2].c_str(), "%d.%d", &major, &minor) != 2 || major < 0 || major > 255 ||
            minor < 0 || minor > 255) {
            *error = "version expected as MAJOR.MINOR";
            return -1;
        }
        d->major = major;
        d->minor = minor;
        return 1;
    }
    // The numbers are indexes into texts and, through build_plain, also choose the section tag:
    // description is 4 and is written with tag 15.
    static const std::map<std::string, int> fields = {
        {"name", 0}, {"versiontext", 1}, {"text3", 2}, {"text4", 3}, {"description", 4}};
    auto it = fields.find(w[1]);
    if (it == fields.end()) {
        *error = "unknown .applet field " + w[1];
        return -1;
    }
    // A repeated field replaces the earlier text.
    d->texts[it->second] = w[2];
    return 1;
}

int directive_display(const std::vector<std::string>& w, kvAppletDescription* d,
                      std::string* error) {
    Args a{w, error};
    if (w.size() < 2) {
        *error = ".display needs a setting";
        return -1;
    }
    const std::string& what = w[1];
    // Numbers are read into these first and copied only when all of them were good, so a bad
    // second number leaves the description as it was.
    int32_t v1 = 0, v2 = 0;
    if (what == "size") {
        if (!a.ints(2, {&v1, &v2})) return -1;
        d->width = v1;
        d->height = v2;
    } else if (what == "title") {
        if (w.size() < 3) {
            *error = ".display title needs a text";
            return -1;
        }
        d->title = w[2];
    } else if (what == "background") {
        if (!a.ints(2, {&v1})) return -1;
        d->background = v1;
    } else if (what == "position") {
        if (!a.ints(2, {&v1, &v2})) return -1;
        d->x = v1;
        d->y = v2;
    } else if (what == "desktop") {
        d->desktop = true;
    } else if (what == "mode") {
        if (!a.ints(2, {&v1})) return -1;
        d->display_mode = v1;
    } else if (what == "screen") {
        if (!a.ints(2, {&v1, &v2})) return -1;
        d->screen_width = v1;
        d->screen_height = v2;
    } else if (what == "depth") {
        if (!a.ints(2, {&v1})) return -1;
        d->depth = v1;
    } else {
        // Maps each flag to its member, so a new flag needs an entry here and a flag_section call
        // in build_plain.
        static const std::map<std::string, std::optional<int32_t> kvAppletDescription::*> flags = {
            {"borderless", &kvAppletDescription::borderless},
            {"fixed", &kvAppletDescription::fixed},
            {"sizeable", &kvAppletDescription::sizeable},
            {"hidetitlebar", &kvAppletDescription::hide_titlebar},
            {"hidepointer", &kvAppletDescription::hide_pointer},
            {"nomodeswitch", &kvAppletDescription::no_modeswitch}};
        auto it = flags.find(what);
        if (it == flags.end()) {
            *error = "unknown .display setting " + what;
            return -1;
        }
        // The bare name switches a flag on; .display fixed 0 stores an explicit 0, which is
        // written to the container, unlike a flag that is not mentioned.
        v1 = 1;
        if (w.size() > 2 && !a.ints(2, {&v1})) return -1;
        d->*(it->second) = v1;
    }
    return 1;
}

int directive_backfill(const std::vector<std::string>& w, kvAppletDescription* d,
                       std::string* error) {
    Args a{w, error};
    // Each kind gives its type number and how many values it takes: gradient is type 2 with two
    // values.
    static const std::map<std::string, std::pair<int, int>> kinds = {
        {"color", {1, 1}}, {"gradient", {2, 2}}, {"texture", {3, 1}}, {"picture", {4, 5}}};
    auto it = w.size() > 1 ? kinds.find(w[1]) : kinds.end();
    if (it == kinds.end()) {
        *error = ".backfill needs color, gradient, texture or picture";
        return -1;
    }
    // The values go straight into the description, so a failed line may have replaced some of
    // them. The type is set only after all were read, so a first .backfill that fails there writes
    // no section.
    int32_t* v = d->backfill_values;
    int count = it->second.second;
    bool ok = count == 1   ? a.ints(2, {&v[0]})
              : count == 2 ? a.ints(2, {&v[0], &v[1]})
                           : a.ints(2, {&v[0], &v[1], &v[2], &v[3], &v[4]});
    if (!ok) return -1;
    d->backfill_type = it->second.first;
    // For a picture, words 2 to 6 are the five values, so word 7, if there is one, is the scale.
    if (it->second.first == 4 && w.size() > 7 && !a.ints(7, {&d->backfill_scale})) return -1;
    return 1;
}

int directive_preload(const std::vector<std::string>& w, kvAppletDescription* d,
                      std::string* error) {
    // The numbers are stored in the records as they are, and build_plain chooses the extra fields
    // by them (1, 2, 5 and 7).
    static const std::map<std::string, int> types = {{"bgpic", 0}, {"brush", 1},  {"anim", 2},
                                                     {"music", 3}, {"sample", 4}, {"button", 5},
                                                     {"key", 6},   {"sprite", 7}, {"file", 8}};
    // The size is tested before w[1] is read. A line without an id therefore gives the same error
    // as an unknown type.
    auto it = w.size() > 2 ? types.find(w[1]) : types.end();
    if (it == types.end()) {
        *error = ".preload needs a type and an id";
        return -1;
    }
    Args a{w, error};
    kvAppletPreload p;
    p.type = it->second;
    if (!a.ints(2, {&p.id})) return -1;
    size_t next = 3;
    // A button has no name: its corners are words 3 to 6 and options start at word 7. All other
    // types have a name at word 3 and options from word 4.
    if (p.type == 5) {
        if (!a.ints(3, {&p.x1, &p.y1, &p.x2, &p.y2})) return -1;
        next = 7;
    } else {
        if (w.size() < 4) {
            *error = ".preload needs a file or key name";
            return -1;
        }
        p.name = w[3];
        next = 4;
    }
    static const std::map<std::string, int32_t kvAppletPreload::*> keys = {
        {"transparency", &kvAppletPreload::transparency},
        {"loadalpha", &kvAppletPreload::load_alpha},
        {"line", &kvAppletPreload::source_line},
        {"width", &kvAppletPreload::width},
        {"height", &kvAppletPreload::height},
        {"x", &kvAppletPreload::x},
        {"y", &kvAppletPreload::y},
        {"globalalpha", &kvAppletPreload::global_alpha},
        {"frames", &kvAppletPreload::frames},
        {"fpr", &kvAppletPreload::frames_per_row},
        {"fromdisk", &kvAppletPreload::from_disk}};
    for (size_t i = next; i < w.size(); ++i) {
        // Splits at the first equals sign, so a link path may contain more of them. An option
        // without one, such as a bare width, gets an empty value, which parse_int refuses.
        size_t eq = w[i].find('=');
        std::string key = w[i].substr(0, eq);
        std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        // The only option that is text; it has to be handled before the lookup, where every value
        // must be a number. The file itself is read later, in build_plain.
        if (key == "link") {
            p.link = value;
            continue;
        }
        auto k = keys.find(key);
        if (k == keys.end() || !parse_int(value, &(p.*(k->second)))) {
            *error = "bad .preload option " + w[i];
            return -1;
        }
    }
    // Added only when every option was good, so a refused line leaves no partial record.
    d->preloads.push_back(p);
    return 1;
}

} // namespace

// Returns 0 on success and 1 on failure. error may be null, since messages then go to a local
// string. out is left untouched when a linked file cannot be read.
int kvapplet_build(const kvAppletDescription& description, const std::vector<uint8_t>& chunk,
                   bool packed, std::vector<uint8_t>* out, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    Bytes plain;
    if (!build_plain(description, chunk, plain, error)) return 1;
    if (!packed) {
        *out = std::move(plain.data);
        return 0;
    }
    // compressBound gives the worst case, so the buffer is made large enough at first and cut to
    // the real size after packing.
    uLongf size = compressBound(plain.data.size());
    // Eight bytes come before the packed data: the magic K V Z, with the other five left at the
    // zeros filled in here.
    out->assign(8 + size, 0);
    (*out)[0] = 'K';
    (*out)[1] = 'V';
    (*out)[2] = 'Z';
    // size goes in as the room available and comes back as the bytes used; the final resize
    // depends on that.
    if (compress2(out->data() + 8, &size, plain.data.data(), plain.data.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        *error = "cannot pack the applet";
        return 1;
    }
    out->resize(8 + size);
    return 0;
}

int kvapplet_write(const kvAppletDescription& description, const std::vector<uint8_t>& chunk,
                   const std::string& path, bool packed, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    std::vector<uint8_t> bytes;
    // Everything is built in memory before the file is opened, so an unreadable linked file
    // creates no output and leaves an existing one as it was.
    if (kvapplet_build(description, chunk, packed, &bytes, error)) return 1;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()))) {
        *error = "cannot write " + path;
        return 1;
    }
    return 0;
}

// Returns 1 for a directive that was stored, -1 for a bad one and 0 for any other line: a blank
// one, an instruction, or a directive not in the list, such as .function. With 0, neither the
// description nor the error is touched.
int kvapplet_parse_directive(const std::string& line, kvAppletDescription* description,
                             std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] != '.') return 0;
    std::vector<std::string> w;
    std::string rest = line.substr(start);
    size_t name_end = rest.find_first_of(" \t\r\n");
    // With no blank after the name, name_end is npos and substr takes the whole rest, so a
    // directive alone on its line is still recognised.
    std::string name = rest.substr(0, name_end);
    static const char* const directives[] = {".applet",  ".display", ".backfill",
                                             ".preload", ".link",    ".include"};
    bool known = false;
    for (const char* dname : directives)
        known = known || name == dname;
    // Comes before the words are split, so a quoting mistake on a line that is not an applet
    // directive is not reported here.
    if (!known) return 0;
    if (!split_words(rest, &w, error)) return -1;
    Args a{w, error};
    if (name == ".applet") return directive_applet(w, description, error);
    if (name == ".display") return directive_display(w, description, error);
    if (name == ".backfill") return directive_backfill(w, description, error);
    if (name == ".preload") return directive_preload(w, description, error);
    if (name == ".link") {
        if (w.size() != 3) {
            *error = ".link needs a name and a host file";
            return -1;
        }
        // Only the names are kept; the host file is read when the container is built, so it must
        // still be there then.
        description->linked_files.push_back({w[1], w[2]});
        return 1;
    }
    kvAppletInclude inc;
    // Words 1 to 3 are numbers, word 4 is the file and word 5 an optional container; left out, it
    // stays empty and build_plain puts in the source name. The usage text replaces the message
    // ints() set.
    if (w.size() < 5 || w.size() > 6 ||
        !a.ints(1, {&inc.first_line, &inc.last_line, &inc.base_line})) {
        *error = ".include needs FIRST LAST BASE \"file\" [\"container\"]";
        return -1;
    }
    inc.file = w[4];
    if (w.size() == 6) inc.container = w[5];
    description->includes.push_back(inc);
    return 1;
}

// Tells whether path can be read as a plain file, without opening it. Unlike the two functions
// above that accept a null error, this one writes through the pointer directly, so it must not be
// null.
bool kvapplet_check_host_file(const std::string& path, std::string* error) {
    struct stat info;
    // stat follows symbolic links, so a link to a plain file passes, and one whose target is gone
    // is reported as a missing file.
    if (::stat(path.c_str(), &info) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "cannot read " + path + ": it is a directory";
        return false;
    }
    // Refuses pipes and devices too, where opening or reading could wait forever or never come to
    // an end.
    if (!S_ISREG(info.st_mode)) {
        *error = "cannot read " + path + ": it is no plain file";
        return false;
    }
    // The file can still change after this check, so read_file tests its own fopen and reads as
    // well.
    if (::access(path.c_str(), R_OK) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
