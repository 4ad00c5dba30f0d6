// File system calls of the mailbox. Text modes behave as DOS text mode: a line end is written
// as CR LF and the CR of a CR LF pair is dropped on reading, so station files keep their form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::platform {

// Opens a stream with a C mode string ("rt", "wb", "a+t", "r+b" ...). Text streams ('t', or no
// 'b') translate line ends; binary streams pass bytes unchanged. An 'x' with "w" or "a" fails
// with EEXIST when the file exists. nullptr with errno on failure.
FILE* open_stream(const char* path, const char* mode);

// Handle files (raw descriptors).
enum class handle_mode { read, readwrite, append, create };
int open_handle(const char* path, handle_mode how);  // -1 with errno
int close_handle(int fd);
int64_t handle_seek(int fd, int64_t offset, int whence);
long handle_read(int fd, void* buf, size_t n);
long handle_write(int fd, const void* buf, size_t n);
int handle_sync(int fd);
int stream_sync(FILE* f);  // fflush and fsync

bool exists(const char* path);
bool is_dir(const char* path);
int64_t file_mtime(const char* path);             // 0 when missing
int64_t file_size(const char* path);              // -1 when missing
int resize_file(const char* path, int64_t size);  // cuts or extends; 0, or -1 with errno
int make_dir(const char* path);                   // 0, or -1 with errno (EEXIST included)
int remove_file(const char* path);
int remove_dir(const char* path);
int rename_file(const char* from, const char* to);  // replaces `to`
// A second name for a file (a hard link); fails when `to` exists. 0, or -1 with errno.
int link_file(const char* from, const char* to);
int sync_dir(const char* path);  // fsync of the directory that holds `path`
// Entries of a directory without "." and "..", in no particular order.
bool list_dir(const char* path, std::vector<std::string>& out);
// Kilobytes free (total false) or in all on the file system that holds path; 0 when unknown.
// Measured through the disk seam of platform/disk.h, whose disk_space tells the two apart.
uint64_t disk_kb(const char* path, bool total);
// The read-only attribute of DOS: a file without its owner's write bit.
bool is_readonly(const char* path);
int clear_readonly(const char* path);
int set_mode(const char* path, unsigned mode);
// Sets the modification time (seconds since 1970); 0 or -1.
int set_mtime(const char* path, int64_t seconds);

int change_dir(const char* path);
std::string current_dir();
std::string self_path();  // the running program's file
const char* error_text(int err);
int last_errno();
// Largest number of files this process may hold open.
int max_open_files();

}  // namespace velmora::platform

namespace velmora::platform {
// Kilobytes of memory the system can still give (the analogue of free DOS memory).
uint64_t available_memory_kb();
// True when standard input is a terminal.
bool stdin_is_tty();
// True when a read of the descriptor would not block: data waits, the end is reached, or the
// descriptor is closed.
bool handle_readable_now(int fd);
// Opens /dev/null on each of the standard handles 0, 1 and 2 that is closed, so that no file
// or socket opened later takes its number and is mistaken for the console.
void open_missing_std_handles();
}  // namespace velmora::platform
