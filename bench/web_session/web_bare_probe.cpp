// The baseline program: no library at all.
int main() { return 0; }
