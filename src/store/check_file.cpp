// Finding and renumbering entries of the check list, read in blocks from the end.
#include "store/check_file.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "kernel/current.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/board_index.h"

namespace velmora {

namespace {

// Bytes per read. Both loops advance by kBlock / kIndexRecordSize whole records, so a record cut
// off at a block's end is not used there but read again with the next block.
constexpr int kBlock = 4096;

// The record holds the mail `name` of board `board`.
bool is_record_of(const char* rec, const char* name, const char* board) {
  // The comparison covers the whole name field and ignores case; a shorter `name` matches only if
  // the field also ends there with a NUL. Testing it first avoids building the board string for
  // records of other mails.
  if (strncasecmp(rec + kIxName.off, name, size_t(kIxName.width)) != 0) return false;
  std::string b = index_rec_text(rec, kIxBoard);
  return strcasecmp(b.c_str(), board) == 0;
}

// Outside a task there is nothing to suspend, so the wait is left out.
void yield_once() {
  if (current().task) waitfor(1);
}

}  // namespace

long check_find(FILE* check, const char* name, const char* board) {
  if (!check) return -1;
  fseek(check, 0, SEEK_END);
  // The division drops an incomplete record at the end of the file; i is the number of records not
  // yet searched.
  long i = ftell(check) / kIndexRecordSize;
  std::vector<char> block(kBlock);
  while (i > 0) {
    long first = std::max(0L, i - kBlock / kIndexRecordSize);
    long count = i - first;
    fseek(check, first * kIndexRecordSize, SEEK_SET);
    if (fread(block.data(), 1, size_t(count * kIndexRecordSize), check) !=
        size_t(count * kIndexRecordSize))
      return -1;
    // Going backwards inside the block as well makes the first hit the newest one.
    for (long k = count - 1; k >= 0; --k)
      if (is_record_of(block.data() + k * kIndexRecordSize, name, board))
        return (first + k) * kIndexRecordSize;
    i = first;
  }
  return -1;
}

void check_renumber(const char* board, const std::vector<std::string>& names) {
  lastfunc("check_renumber");
  std::map<std::string, unsigned> number;
  // Numbers must fit the 16-bit entries, so names after the 65535th get none. For a duplicate name
  // emplace keeps the first place.
  for (size_t i = 0; i < names.size() && i < 0xFFFF; ++i) number.emplace(names[i], unsigned(i + 1));
  FILE* check = s_fopen(kCheckFile, "srb");
  if (!check) return;
  FILE* nums = s_fopen(kCheckNumFile, "sr+b");
  if (!nums) {
    s_fclose(check);
    return;
  }
  std::vector<char> block(kBlock);
  for (long first = 0;; first += kBlock / kIndexRecordSize) {
    fseek(check, first * kIndexRecordSize, SEEK_SET);
    const long count = long(fread(block.data(), 1, block.size(), check)) / kIndexRecordSize;
    for (long k = 0; k < count; ++k) {
      const char* rec = block.data() + k * kIndexRecordSize;
      if (strcasecmp(index_rec_text(rec, kIxBoard).c_str(), board) != 0) continue;
      auto it = number.find(index_rec_name(rec));
      // A record whose mail is not in `names` keeps its old number.
      if (it == number.end()) continue;
      // Low byte first: number 300 (0x012C) is written as 2C 01.
      unsigned char le[2] = {uint8_t(it->second), uint8_t(it->second >> 8)};
      fseek(nums, (first + k) * 2, SEEK_SET);
      fwrite(le, 1, 2, nums);
    }
    // A block with fewer records than fit is the last one.
    if (count < kBlock / kIndexRecordSize) break;
    yield_once();
  }
  s_fclose(nums);
  s_fclose(check);
}

}  // namespace velmora
