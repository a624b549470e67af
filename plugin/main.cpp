// Built into zqkeepline.dll only, so that it never takes the place of a
// test runner's main. Nothing calls it.
int main() { return 0; }
