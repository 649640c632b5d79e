#include "install/installer.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/console.h"

namespace {
// DOS error numbers the run time reports.
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kDiskRead = 100;
constexpr int kDiskWrite = 101;

constexpr const char* kEntryCredit = "`0$$$ `9Deed`%croft `0$$$ `%Quillfen `%Software";

void ShowMakerHeader() {
  // The maker's name centred on 80 columns, its letters cycling through
  // light magenta, grey and white.
  WriteColouredLine("                               `#Q`7u`%i`#l`7l`%f`#e`7n `%S`#o`7f`%t`#w`7a`%r`#e");
  WriteColouredLine("                `7(C) Copyright 1996 by Quillfen Software - All Rights Reserved");
  WriteColouredLine("              `7Call the `%Quillfen Hollow BBS `7at `%(555) 010-1806`7, nodes 1 to 4");
  WriteColouredLine("              `7Write to `%Quillfen Software`7, Post Box 18, Mossbridge Lane");
}

int DosErrorForOpen(int err) {
  if (err == ENOENT || err == ENOTDIR) return kFileNotFound;
  return kAccessDenied;
}

constexpr const char* kModuleList = "3RDPARTY.DAT";
// A DOS text reader stops at a Ctrl-Z: one in the file's last 128 bytes
// (an editor's end mark, or the padding of a 128-byte block) is where the
// entry goes, as the module's rent letters do in LORD's mail files.
constexpr off_t kEndMarkWindow = 128;

// 3RDPARTY.DAT by its capital name or, as the module finds its files in a
// LORD directory kept in lower case, by the same name in any case.
std::string ModuleListName() {
  if (access(kModuleList, F_OK) == 0) return kModuleList;
  std::string found = kModuleList;
  if (DIR* d = opendir(".")) {
    while (const dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, kModuleList) == 0) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

bool WriteAllAt(int fd, const std::string& bytes, off_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// 3RDPARTY.DAT must exist already: the entry goes behind its last line (or
// over its end mark), and a failed write puts the file back as it was.
void AppendEntry(const std::string& directory) {
  const std::string name = ModuleListName();
  // The report names the file, as the module's own reports do.
  const std::string where = "InstallEntry (" + name + ")";
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) InstallerRunError(DosErrorForOpen(errno), where);
  struct stat before {};
  if (fstat(fd, &before) != 0) {
    close(fd);
    InstallerRunError(kAccessDenied, where);
  }
  const off_t from = before.st_size > kEndMarkWindow ? before.st_size - kEndMarkWindow : 0;
  std::string tail(static_cast<std::size_t>(before.st_size - from), '\0');
  ssize_t got = tail.empty() ? 0 : pread(fd, tail.data(), tail.size(), from);
  if (got < 0) {
    close(fd);
    InstallerRunError(kDiskRead, where);
  }
  tail.resize(static_cast<std::size_t>(got));
  off_t at = before.st_size;
  if (auto mark = tail.find('\x1a'); mark != std::string::npos) at = from + static_cast<off_t>(mark);

  const std::string entry = EntryText(directory);
  if (!WriteAllAt(fd, entry, at)) {
    if (!WriteAllAt(fd, tail, from) || ftruncate(fd, before.st_size) != 0) {
      // Nothing more can be done for the file; the report below says why.
    }
    close(fd);
    InstallerRunError(kDiskWrite, where);
  }
  // Whatever followed the end mark goes with it.
  const off_t end = at + static_cast<off_t>(entry.size());
  if (end < before.st_size && ftruncate(fd, end) != 0) {
    close(fd);
    InstallerRunError(kDiskWrite, where);
  }
  if (close(fd) != 0) InstallerRunError(kDiskWrite, where);
}
}  // namespace

std::string EntryText(const std::string& directory) {
  return "DEEDCR.EXE * " + directory + "\r\n" + kEntryCredit + "\r\n";
}

void ShowMenu() {
  for (;;) {
    ClearLocalScreen();
    WriteColouredLine("");
    WriteColouredLine("");
    ShowMakerHeader();
    WriteColouredLine("`#   =-=-=-=-=-=-=--=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
    WriteColouredLine("        `!Welcome to the `%Quillfen Software `!Configuration Program for `9Deed`%croft");
    WriteColouredLine("        `$Thank you very much for Trying out `0$$$ `9Deed`%croft `0$$$ `$!!!");
    WriteColouredLine("");
    WriteColouredLine("");
    WriteColouredLine("`@            [`#B`@]`% Install in 3RDPARTY.DAT File (`$Yeahhh!!`%)");
    WriteColouredLine(" ");
    WriteColouredLine("`@            [`#Q`@]`% Quit the Configuration Program");
    WriteColouredLine(" ");
    WriteColouredLine(" ");
    WriteColoured("`2         What will it be `%: `$");
    std::string choice = ReadConsoleLine();
    if (choice.empty() || (choice[0] != 'B' && choice[0] != 'b')) break;
    InstallEntry();
  }
  ShowThanks();
  WaitContinue();
}

void InstallEntry() {
  ClearLocalScreen();
  WriteColouredLine("`2What is your LORD Home Directory (ex: C:\\LORD) `%: ");
  std::string directory = ReadConsoleLine();
  ClearLocalScreen();
  WriteColouredLine("`%Deedcroft has been Installed on your System");
  WaitContinue();
  AppendEntry(directory);
}

void ShowThanks() {
  ClearLocalScreen();
  WriteColouredLine("`9Thanks for Installing Deedcroft");
  WriteColouredLine("`%For all the latest updates call");
  WriteColouredLine("`7the `%Quillfen Hollow BBS `7at `%(555) 010-1806`7, open day and night");
  WriteColouredLine("");
  WriteColouredLine("`!Try the other add-ons for LORD from `%Quillfen Software`!:");
  WriteColouredLine("");
  WriteColouredLine("   `0$$$ `9Ferry`%crossing `0$$$   `7carry trade goods down the river");
  WriteColouredLine("   `0$$$ `9Lantern `%Fair `0$$$    `7games of chance at the autumn fair");
  WriteColouredLine("   `0$$$ `9Miller's `%Wheel `0$$$  `7grind the realm's grain for gold");
}

void WaitContinue() {
  WriteColouredLine(" ");
  WriteColouredLine("`8< Continue >");
  ReadConsoleLine();
}
