// Which nodes are in the module: each node holds a shared lock on its drop
// file INFO.<node> from the moment it has read it until the visit's end.
// A node that is killed loses its lock with it, so no mark outlives a node,
// and the locks reach across machines wherever the file system's do.
#pragma once

#include <string>
#include <vector>

// Takes the node's mark on its drop file (a host path); held until the
// program ends. A file system without
// working locks simply leaves no mark.
void HoldNodeMark(const std::string& dropFilePath);

// The names of the drop files in `dir` (INFO.<n>, in any case) whose node
// is in the module now, as another process holding the mark shows them.
std::vector<std::string> NodesInModule(const std::string& dir);
