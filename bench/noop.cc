// A static program that does nothing: the least that a program start costs.
int main() { return 0; }
