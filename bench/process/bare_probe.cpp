// The same minimal program without the library, as the baseline.
int main() { return 0; }
