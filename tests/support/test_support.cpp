// The helpers of test_support.h.
#include "tests/support/test_support.h"

#include "engine/vm.h"
#include "tools/kvasm/kvasm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

kvTestDir::kvTestDir(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data())) path_ = name.data();
    EXPECT_FALSE(path_.empty()) << "cannot make a directory like " << pattern;
}

kvTestDir::~kvTestDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string kvTestDir::write(const std::string& name, const std::string& bytes,
                             bool executable) const {
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    if (executable) ::chmod(file.c_str(), 0755);
    return file;
}

std::string kvTestDir::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

kvEnvGuard::~kvEnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void kvEnvGuard::set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string kvasm_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

std::string kvasm_call(const std::string& command, std::initializer_list<std::string> operands,
                       int results, int base) {
    std::string s = "  GET_GLOBAL r" + std::to_string(base) + " " + kvasm_quoted(command) + "\n";
    int reg = base + 1;
    for (const std::string& operand : operands)
        s += "  LOAD_CONST r" + std::to_string(reg++) + " " + operand + "\n";
    return s + "  CALL r" + std::to_string(base) + " " + std::to_string(reg - base) + " " +
           std::to_string(results + 1) + "\n";
}

namespace {

int collect(kvState*, const void* block, size_t size, void* data) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    out->insert(out->end(), static_cast<const uint8_t*>(block),
                static_cast<const uint8_t*>(block) + size);
    return 0;
}

} // namespace

int kvasm_chunk(const std::string& text, std::vector<uint8_t>* chunk, std::string* error) {
    chunk->clear();
    kvState* L = vm_open();
    if (!L) return 1;
    const int code = kvasm_load(L, text, error);
    if (code == 0) vm_dump(L, -1, collect, chunk);
    vm_close(L);
    return code;
}
