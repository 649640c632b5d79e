// DEEDINST: run once by the operator, on the local console only.
#include "install/console.h"
#include "install/installer.h"

int main() {
  ClearLocalScreen();
  ShowMenu();
  StopInstaller(0);
}
