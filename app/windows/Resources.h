#pragma once
// The numbers of the program's resources, shared by quendry.rc and the window.

#define IconProgram 1
#define IconUser 2
#define IconLocalGroup 3
#define IconGlobalGroup 4
