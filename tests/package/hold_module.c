/* hold_module MODULE READY RELEASE: loads MODULE as a host does and keeps it
 * loaded, having created the file READY, until the file RELEASE exists (or
 * five minutes have passed, so that a failed test never leaves it running).
 * The installer tests use it to play a host that has the plug-in loaded. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: hold_module MODULE READY RELEASE\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        fprintf(stderr, "hold_module: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    FILE* ready = fopen(argv[2], "w");
    if (!ready) {
        fprintf(stderr, "hold_module: cannot create %s\n", argv[2]);
        return 1;
    }
    fclose(ready);
    for (int polls = 0; polls < 6000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++polls)
        Sleep(50);
    FreeLibrary(module);
    return 0;
}
