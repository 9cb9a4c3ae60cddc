// The carried loader (placeholder).
int main() { return 1; }
