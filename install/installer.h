// The operator's program that adds the module's entry to LORD's list of
// in-game modules, 3RDPARTY.DAT.
#pragma once

#include <string>

void ShowMenu();
void InstallEntry();
void ShowThanks();
void WaitContinue();

// The two lines added to 3RDPARTY.DAT for a directory as typed.
std::string EntryText(const std::string& directory);
