// Build tool: writes rom0:KROM (placeholder).
#include <cstdio>
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    FILE* f = std::fopen(argv[3], "wb");
    if (!f) return 1;
    std::fclose(f);
    return 0;
}
