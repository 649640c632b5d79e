#include "install/installer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/console.h"

namespace {
// DOS error numbers the run time reports.
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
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

// 3RDPARTY.DAT must exist already: the entry goes behind its last byte, and
// a failed write takes the file back to its old length.
void AppendEntry(const std::string& directory) {
  int fd = open("3RDPARTY.DAT", O_WRONLY | O_APPEND);
  if (fd < 0) InstallerRunError(DosErrorForOpen(errno), "InstallEntry");
  struct stat before {};
  if (fstat(fd, &before) != 0) {
    close(fd);
    InstallerRunError(kAccessDenied, "InstallEntry");
  }
  std::string entry = EntryText(directory);
  std::size_t done = 0;
  while (done < entry.size()) {
    ssize_t n = write(fd, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (ftruncate(fd, before.st_size) != 0) {
        // Nothing more can be done for the file; the report below says why.
      }
      close(fd);
      InstallerRunError(kDiskWrite, "InstallEntry");
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) InstallerRunError(kDiskWrite, "InstallEntry");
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
