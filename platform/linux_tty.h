// Descriptor and terminal states that this process changes and must give
// back on every way out, fatal signals included: a fixed table, so that a
// signal handler can walk it with async-signal-safe calls only.
#pragma once

#include <termios.h>

// Terminal modes for a door's line or keyboard: no echo, no line editing,
// no signals from keys, no CR/LF translation either way, no XON/XOFF; the
// speed, parity, character size and stop bits stay as they are. Reads wait
// for one byte (with O_NONBLOCK set they fail with EAGAIN instead of
// returning 0, which would look like a hang-up).
void MakeRawModes(termios& t);

// Records fd's file status flags and, when it is a terminal, its modes;
// returns a slot number (-1 when the table is full or fd is bad). Record
// every descriptor of a group before changing any of them: two descriptors
// may share one open file or one terminal.
int SaveFdState(int fd);
// Puts the recorded state back and frees the slot.
void RestoreFdState(int slot);
// The recorded modes of the slot (false when fd was not a terminal).
bool SavedModes(int slot, termios& out);

// Text written to a descriptor on the way out after a fatal signal (the
// console leaving its alternate screen); nullptr clears it.
void SetEmergencyText(int fd, const char* text);

// Every recorded state back, newest first; async-signal-safe.
void RestoreAllFdStates();

// True when both descriptors refer to the same file, terminal or socket.
bool SameFile(int a, int b);

// Raw modes on fd (a terminal); false when it is not one.
bool SetRawModes(int fd);
