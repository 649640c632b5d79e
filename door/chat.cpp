#include "door/exits.h"
#include "door/terminal.h"

// Sysop chat: placeholder until the chat is drawn; the key 3 still passes on.
void SysopChat() {}
