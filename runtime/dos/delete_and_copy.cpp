// DeleteFile and CopyFile: single files, the files of a directory that match
// a pattern, and whole directory trees, with a script callback that follows
// each step and decides about existing and protected files.
//
// Every object is reached by the full path of its directory joined with the
// entry's own name, never through a lock of the entry itself: a lock
// resolves links, and a link inside a tree must be removed or skipped, not
// followed. Links are never entered as directories.
#include "runtime/dos/dos_internal.h"

#include <cstring>
#include <string>

#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"

namespace {

constexpr int64_t kCopyBlockSize = 16384;

enum : int {
    kDeleteStatus = 0,
    kDeleteUnprotect = 1,
    kCopyStatus = 0,
    kCopyOverwrite = 1,
    kCopyUnprotect = 2,
};

struct PatternBuffer {
    char* buffer = os_file_pattern_alloc();
    ~PatternBuffer() { os_file_pattern_free(buffer); }
};

struct LockGuard {
    kvLock lock;
    ~LockGuard() { os_file_unlock(lock); }
};

// What one DeleteFile or CopyFile call works with.
struct TreeJob {
    DosCallback cb;
    const char* pattern; // parsed pattern, or null
    std::string destination_root;
};

bool matches(const TreeJob& job, const char* name) {
    return !job.pattern || os_file_pattern_match(job.pattern, name);
}

std::string child_path(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// True when path is dir itself or lies below it (both full paths).
bool same_or_inside(const std::string& path, const std::string& dir) {
    if (path == dir) return true;
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The full path of an existing object, through a lock; false when it cannot
// be locked.
bool full_path_of(const std::string& path, std::string* out) {
    LockGuard guard{os_file_lock(path.c_str(), KV_LOCK_SHARED)};
    return guard.lock && dos_lock_path(guard.lock, out);
}

// Examines the object a name gives as its directory lists it, so that a link
// counts as what it is and not as what it points to. out_path receives the
// full path of its directory joined with its own name. Objects that no
// directory lists (a volume, the current directory) are examined by lock.
int examine_by_name(const char* name, kvFileInfo* info, std::string* out_path) {
    rt_set_error_text(name);
    LockGuard object{os_file_lock(name, KV_LOCK_SHARED)};
    if (!object.lock) return KV_ERR_LOCK_OBJECT;
    const char* own = dos_file_part_of(name);
    if (*own && std::strcmp(own, ".") != 0 && std::strcmp(own, "..") != 0) {
        const std::string dir(name, size_t(own - name));
        LockGuard parent{os_file_lock(dir.c_str(), KV_LOCK_SHARED)};
        std::string parent_path;
        kvDirScan* scan = nullptr;
        if (parent.lock && dos_lock_path(parent.lock, &parent_path) &&
            os_file_dir_open(parent.lock, &scan) == 0) {
            const char* entry;
            bool found = false;
            while (os_file_dir_next(parent.lock, scan, &entry, nullptr, info)) {
                if (std::strcmp(entry, own) == 0) {
                    found = true;
                    break;
                }
            }
            os_file_dir_close(scan);
            if (found) {
                *out_path = child_path(parent_path, own);
                return 0;
            }
        }
    }
    if (!dos_lock_path(object.lock, out_path)) return KV_ERR_OUT_OF_MEMORY;
    return os_file_examine(object.lock, info);
}

// ---- DeleteFile ----

int delete_status(TreeJob& job, const std::string& path, int action, double* result) {
    kvState* L = job.cb.L;
    vm_new_table(L);
    dos_set_field_number(L, "action", action);
    dos_set_field_string(L, "file", path.c_str());
    return dos_run_callback(&job.cb, false, result);
}

// Deletes one file or emptied directory, by its path in its directory.
int delete_entry(TreeJob& job, const std::string& path, const char* name, const kvFileInfo& info) {
    if (!matches(job, name)) return 0;
    double answer = 0;
    if (!(info.flags & KV_FILE_DELETABLE)) {
        // Protected objects are left alone unless the callback unprotects them.
        if (!job.cb.function_index) return 0;
        if (int code = delete_status(job, path, kDeleteUnprotect, &answer)) return code;
        if (answer == -1) return KV_ERR_USER_ABORT;
        if (answer == 0) return 0;
        os_file_set_protection(path.c_str(), KV_FILE_NORMAL);
    }
    if (job.cb.function_index) {
        if (int code = delete_status(job, path, kDeleteStatus, &answer)) return code;
        if (answer == 1) return KV_ERR_USER_ABORT;
    }
    return os_file_delete(path.c_str()) ? 0 : KV_ERR_DELETE_FILE;
}

// Deletes what dir holds, depth first, then (unless only the contents were
// asked for) dir itself.
int delete_tree(TreeJob& job, const std::string& dir, const char* name, const kvFileInfo& info,
                bool contents_only) {
    rt_set_error_text(dir.c_str());
    LockGuard guard{os_file_lock(dir.c_str(), KV_LOCK_SHARED)};
    if (!guard.lock) return KV_ERR_LOCK_OBJECT;
    kvDirScan* scan = nullptr;
    if (int code = os_file_dir_open(guard.lock, &scan)) return code;
    int code = 0;
    const char* entry;
    int32_t is_dir;
    kvFileInfo entry_info;
    while (!code && os_file_dir_next(guard.lock, scan, &entry, &is_dir, &entry_info)) {
        const std::string path = child_path(dir, entry);
        if (is_dir) {
            if (matches(job, entry)) code = delete_tree(job, path, entry, entry_info, false);
        } else {
            code = delete_entry(job, path, entry, entry_info);
        }
    }
    os_file_dir_close(scan);
    if (code || contents_only) return code;
    // A directory that could not be removed (it kept entries that did not
    // match, or it is protected) does not fail the command; an abort or an
    // error of the callback still ends it.
    const int last = delete_entry(job, dir, name, info);
    return last == KV_ERR_DELETE_FILE ? 0 : last;
}

// ---- CopyFile ----

int copy_message(TreeJob& job, int action, const std::string* source,
                 const std::string& destination, int64_t copied, int64_t size, double* result) {
    kvState* L = job.cb.L;
    vm_new_table(L);
    dos_set_field_number(L, "action", action);
    if (source) dos_set_field_string(L, "source", source->c_str());
    dos_set_field_string(L, "destination", destination.c_str());
    if (action == kCopyStatus) {
        dos_set_field_number(L, "copied", double(copied));
        dos_set_field_number(L, "filesize", double(size));
    }
    return dos_run_callback(&job.cb, action == kCopyStatus, result);
}

// Moves the bytes of source into a new destination file.
int copy_bytes(TreeJob& job, const std::string& source, const std::string& destination) {
    auto* block = static_cast<uint8_t*>(os_alloc(kCopyBlockSize, 0));
    if (!block) return KV_ERR_OUT_OF_MEMORY;
    rt_set_error_text(source.c_str());
    kvFileHandle* in = os_file_open(source.c_str(), KV_FILE_MODE_READ);
    if (!in) {
        os_free(block);
        return KV_ERR_READ_FILE;
    }
    os_file_seek(in, 0, KV_SEEK_END);
    const int64_t size = os_file_seek(in, 0, KV_SEEK_START);
    rt_set_error_text(destination.c_str());
    kvFileHandle* out = os_file_open(destination.c_str(), KV_FILE_MODE_NEW);
    if (!out) {
        os_file_close(in);
        os_free(block);
        return KV_ERR_WRITE_FILE;
    }
    int code = 0;
    int64_t copied = 0;
    for (;;) {
        const int64_t got = os_file_read(in, block, kCopyBlockSize);
        if (got < 0) {
            code = KV_ERR_READ_INCOMPLETE;
            break;
        }
        if (got == 0) break;
        if (os_file_write(out, block, got) != got) {
            code = KV_ERR_WRITE_INCOMPLETE;
            break;
        }
        copied += got;
        if (job.cb.function_index) {
            double answer = 0;
            code = copy_message(job, kCopyStatus, &source, destination, copied, size, &answer);
            if (!code && answer == 1) code = KV_ERR_USER_ABORT;
            if (code) break;
        }
    }
    os_file_close(out);
    os_file_close(in);
    os_free(block);
    // No partial copy stays behind.
    if (code) os_file_delete(destination.c_str());
    return code;
}

// Copies one file into dir under new_name.
int copy_entry(TreeJob& job, const std::string& source, const char* name, const std::string& dir,
               const char* new_name) {
    if (!matches(job, name)) return 0;
    const std::string destination = child_path(dir, new_name);

    rt_set_error_text(source.c_str());
    kvFileInfo source_info;
    LockGuard source_lock{os_file_lock(source.c_str(), KV_LOCK_SHARED)};
    if (!source_lock.lock) return KV_ERR_LOCK_OBJECT;
    if (int code = os_file_examine(source_lock.lock, &source_info)) return code;
    // A link to a directory is not followed.
    if (source_info.is_dir) return 0;

    if (kvLock existing = os_file_lock(destination.c_str(), KV_LOCK_SHARED)) {
        LockGuard guard{existing};
        kvFileInfo info;
        if (int code = os_file_examine(existing, &info)) return code;
        // Writing over the source itself (by its own name, a link or a hard
        // link) would destroy it before it is read.
        if (os_file_same_lock(existing, source_lock.lock)) return KV_ERR_WRONG_USAGE;
        const bool protected_file =
            !((info.flags & KV_FILE_WRITABLE) && (info.flags & KV_FILE_DELETABLE));
        if (job.cb.function_index) {
            double answer = 0;
            if (int code = copy_message(job, kCopyOverwrite, &source, destination, 0, 0, &answer))
                return code;
            if (answer == -1) return KV_ERR_USER_ABORT;
            if (answer == 0) return 0;
            if (protected_file) {
                if (int code =
                        copy_message(job, kCopyUnprotect, nullptr, destination, 0, 0, &answer))
                    return code;
                if (answer == -1) return KV_ERR_USER_ABORT;
                if (answer == 0) return 0;
                os_file_set_protection(destination.c_str(), KV_FILE_NORMAL);
            }
        } else if (protected_file) {
            return 0;
        }
    }

    if (int code = copy_bytes(job, source, destination)) return code;
    os_file_set_comment(destination.c_str(), source_info.comment);
    os_file_set_protection(destination.c_str(), source_info.flags);
    os_file_set_date(destination.c_str(), &source_info.date);
    return 0;
}

// Copies what the directory source holds into the directory destination.
int copy_tree(TreeJob& job, const std::string& source, const std::string& destination) {
    // Entering a directory that holds the destination would copy the copy
    // again, without end.
    if (same_or_inside(job.destination_root, source)) return KV_ERR_WRONG_USAGE;
    if (int code = dos_make_path(destination.c_str())) return code;
    rt_set_error_text(source.c_str());
    LockGuard guard{os_file_lock(source.c_str(), KV_LOCK_SHARED)};
    if (!guard.lock) return KV_ERR_LOCK_OBJECT;
    kvFileInfo info;
    if (int code = os_file_examine(guard.lock, &info)) return code;
    kvDirScan* scan = nullptr;
    if (os_file_dir_open(guard.lock, &scan) != 0) {
        rt_set_error_text(source.c_str());
        return KV_ERR_EXAMINE;
    }
    os_file_set_comment(destination.c_str(), info.comment);
    int code = 0;
    const char* entry;
    int32_t is_dir;
    while (!code && os_file_dir_next(guard.lock, scan, &entry, &is_dir, nullptr)) {
        // The scan's name is replaced by the next call: keep a copy.
        const std::string name = entry;
        const std::string from = child_path(source, name.c_str());
        if (is_dir) {
            if (matches(job, name.c_str()))
                code = copy_tree(job, from, child_path(destination, name.c_str()));
        } else {
            code = copy_entry(job, from, name.c_str(), destination, name.c_str());
        }
    }
    os_file_set_date(destination.c_str(), &info.date);
    os_file_set_protection(destination.c_str(), info.flags);
    os_file_dir_close(scan);
    return code;
}

int finish(int code) {
    return code == KV_ERR_USER_ABORT ? 0 : code;
}

} // namespace

int dos_run_callback(DosCallback* cb, bool strict, double* result) {
    kvState* L = cb->L;
    const int base = vm_get_top(L) - 1;
    if (cb->userdata_index) {
        vm_push_string(L, "userdata");
        vm_push_copy(L, cb->userdata_index);
        vm_set_table(L, -3);
    }
    vm_push_copy(L, cb->function_index);
    vm_insert(L, -2);
    rt_set_attributes(L, {{TAG_CALLBACK_DEPTH, 1}});
    const int code = vm_pcall(L, 1, 1, 0);
    rt_set_attributes(L, {{TAG_CALLBACK_DEPTH, 0}});
    if (code) {
        vm_set_top(L, base);
        return code;
    }
    int error = 0;
    double answer = arg_result_number(L, -1, &error);
    vm_set_top(L, base);
    if (error) {
        if (strict) return KV_ERR_CALLBACK_NUMBER;
        answer = 0;
    }
    *result = answer;
    // The script was asked to quit while the callback ran.
    if (g_quit_flag) return KV_ERR_USER_ABORT;
    return 0;
}

int dos_delete_file(kvState* L) {
    rt_check_arg_count(L, 1, 3);
    const char* name = arg_check_string(L, 1, nullptr);
    if (!*name) return KV_ERR_WRONG_USAGE;
    const int top = vm_get_top(L);
    if (top >= 2) arg_check_function(L, 2);
    TreeJob job = {{L, top >= 2 ? 2 : 0, top >= 3 ? 3 : 0}, nullptr, ""};
    PatternBuffer pattern;
    if (!pattern.buffer) return KV_ERR_OUT_OF_MEMORY;

    const char* own = dos_file_part_of(name);
    std::string target = name;
    bool contents_only = false;
    if (*own && os_file_pattern_parse(own, pattern.buffer) == 1) {
        job.pattern = pattern.buffer;
        target.assign(name, size_t(own - name));
        contents_only = true;
    } else if (dos_is_separator(target.back())) {
        contents_only = true;
    }

    {
        LockGuard guard{os_file_lock(target.c_str(), KV_LOCK_SHARED)};
        if (!guard.lock) return 0; // nothing of that name: nothing to do
    }
    kvFileInfo info;
    std::string path;
    if (int code = examine_by_name(target.c_str(), &info, &path)) return code;
    if (!info.is_dir) return finish(delete_entry(job, path, dos_file_part_of(path.c_str()), info));
    // A directory by its full path, so that a trailing separator or a link
    // on the way still names the same directory.
    std::string dir;
    if (!full_path_of(target, &dir)) return 0;
    return finish(delete_tree(job, dir, dos_file_part_of(path.c_str()), info, contents_only));
}

int dos_copy_file(kvState* L) {
    rt_check_arg_count(L, 2, 5);
    const char* source = arg_check_string(L, 1, nullptr);
    const char* destination = arg_check_string(L, 2, nullptr);
    const char* new_name = arg_opt_string(L, 3, "", nullptr);
    if (!*source && !*destination) return KV_ERR_WRONG_USAGE;
    const int top = vm_get_top(L);
    if (top >= 4) arg_check_function(L, 4);
    TreeJob job = {{L, top >= 4 ? 4 : 0, top >= 5 ? 5 : 0}, nullptr, ""};
    PatternBuffer pattern;
    if (!pattern.buffer) return KV_ERR_OUT_OF_MEMORY;

    const char* own = dos_file_part_of(source);
    std::string source_name = source;
    if (*own && os_file_pattern_parse(own, pattern.buffer) == 1) {
        job.pattern = pattern.buffer;
        source_name.assign(source, size_t(own - source));
    }

    // The destination is always a directory; a missing one is made.
    {
        LockGuard guard{os_file_lock(destination, KV_LOCK_SHARED)};
        if (!guard.lock) {
            if (int code = dos_make_path(destination)) return code;
        }
    }
    kvFileInfo info;
    std::string source_path;
    {
        rt_set_error_text(source_name.c_str());
        LockGuard guard{os_file_lock(source_name.c_str(), KV_LOCK_SHARED)};
        if (!guard.lock) return KV_ERR_LOCK_OBJECT;
        if (int code = os_file_examine(guard.lock, &info)) return code;
        if (!dos_lock_path(guard.lock, &source_path)) return KV_ERR_OUT_OF_MEMORY;
    }
    if (info.is_dir && *new_name) return KV_ERR_WRONG_USAGE;
    {
        rt_set_error_text(destination);
        LockGuard guard{os_file_lock(destination, KV_LOCK_SHARED)};
        if (!guard.lock || !dos_lock_path(guard.lock, &job.destination_root))
            return KV_ERR_LOCK_OBJECT;
    }

    if (!info.is_dir) {
        // The file by the name it has in its directory (a link stays a link).
        std::string path;
        kvFileInfo own_info;
        if (int code = examine_by_name(source_name.c_str(), &own_info, &path)) return code;
        const char* file_name = dos_file_part_of(path.c_str());
        return finish(copy_entry(job, path, file_name, job.destination_root,
                                 *new_name ? new_name : file_name));
    }
    return finish(copy_tree(job, source_path, job.destination_root));
}
