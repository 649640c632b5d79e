// Rent letters from the game's bank, added to the owner's LORD mail file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "door/dropfile.h"
#include "game/property/property.h"
#include "platform/dosfile.h"
#include "platform/program.h"

namespace {
constexpr std::size_t kLineRoom = 255;
constexpr off_t kEndMarkWindow = 128;

// A CR or LF in a name would start a line of its own in the owner's mail (a
// forged code line with an amount); a Ctrl-Z would end the mail file early.
std::string MailSafe(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != 26) out += c;
  return out;
}

std::string Line(std::string text) {
  if (text.size() > kLineRoom) text.resize(kLineRoom);
  return text;
}

[[noreturn]] void MailError(int err, const std::string& name) {
  RunError(DosErrorFor(err, kDosDiskWrite), "WriteRentLetter (" + name + ")");
}
}  // namespace

void WriteRentLetter(uint32_t recipient, LetterForm form, void (*pay)()) {
  const std::string name = "MAIL" + std::to_string(recipient) + ".DAT";
  const std::string amount = std::to_string(currentProperty.rent);
  const std::string property = MailSafe(currentProperty.propertyName);
  const std::string payer = MailSafe(dropInfo.alias);
  const bool card = form == LetterForm::Card;
  const std::string lines[] = {
      "`2",
      "`%     -*- Deedcroft Bank notifies you about your Renter -*-",
      "`2 -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-",
      "`2`9The Deedcroft bank sends you a letter saying how nice the stay at",
      Line("`2`%" + property + "`9 was.They have sent you a check for the rent owed"),
      Line("`2`9You have recieved a check for `%" + amount + "`9 GOLD from " + payer),
      std::string(card ? "`b" : "`G") + amount,
  };
  const std::string lineEnd = card ? "\r\n" : "\r";
  std::string letter;
  if (card) letter += lineEnd + lines[0];  // the card form opens with "`2" twice
  for (const std::string& l : lines) letter += lineEnd + l;

  const std::string path = HostPath(name);
  if (int e = FileFault("open", path)) MailError(e, name);
  // Never through a link leading out of the LORD directory, nor created
  // through a dangling one.
  RecordFile file;  // of bytes: locked the way every shared file is
  file.fd = OpenContained(path, O_RDWR | O_APPEND, CreateMode::IfMissing);
  if (file.fd < 0) MailError(errno, name);
  file.recordSize = 1;
  file.name = path;
  // Finding the end mark, cutting the file there and adding the letter are
  // one step: a letter another node added between this node's look at the
  // tail and its cut would be cut away with the mark.
  if (int e = file.LockRecords(0, 0, true)) RunError(e, "WriteRentLetter (" + name + " lock)");
  if (pay) pay();
  struct stat st;
  if (::fstat(file.fd, &st) != 0) MailError(errno, name);
  // A Ctrl-Z end mark near the end is overwritten: the file is cut there.
  off_t end = st.st_size;
  const off_t from = end > kEndMarkWindow ? end - kEndMarkWindow : 0;
  char tail[kEndMarkWindow];
  if (int e = FileFault("read", path)) MailError(e, name);
  ssize_t got = ::pread(file.fd, tail, static_cast<std::size_t>(end - from), from);
  if (got < 0) MailError(errno, name);
  for (ssize_t i = 0; i < got; ++i) {
    if (tail[i] == 26) {
      end = from + i;
      if (int e = FileFault("write", path)) MailError(e, name);
      if (::ftruncate(file.fd, end) != 0) MailError(errno, name);
      break;
    }
  }
  // Appended in one write, at the end whatever a program that takes no
  // lock has added meanwhile.
  ssize_t put;
  if (int e = FileFault("write", path)) MailError(e, name);
  do {
    put = ::write(file.fd, letter.data(), letter.size());
  } while (put < 0 && errno == EINTR);
  if (put != static_cast<ssize_t>(letter.size())) {
    const int err = put < 0 ? errno : ENOSPC;
    // Part of a letter would run into the next one: taken back, unless
    // something has been added behind it meanwhile.
    const off_t after = ::lseek(file.fd, 0, SEEK_CUR);
    struct stat now;
    if (put > 0 && after >= put && ::fstat(file.fd, &now) == 0 && now.st_size == after) {
      if (::ftruncate(file.fd, after - put) != 0) {
        // The error report below is all that is left to do.
      }
    }
    MailError(err, name);
  }
  file.Unlock(0, 0);
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) MailError(errno, name);
}
