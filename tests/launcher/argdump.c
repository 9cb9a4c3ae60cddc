/* A program of this machine for the launcher's whole-program runs: started by the carried
   loader, it writes its argument count and arguments, one a line, to the file named by
   $ARGDUMP_OUT. Built without position independence, like a program linked at a fixed
   address. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* out = getenv("ARGDUMP_OUT");
    if (!out) return 3;
    FILE* f = fopen(out, "w");
    if (!f) return 4;
    fprintf(f, "%d\n", argc);
    for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
    fclose(f);
    return 0;
}
