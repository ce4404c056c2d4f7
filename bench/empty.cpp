// An empty C++ program: the cost of starting and ending a process, the
// baseline of the short programs (nqo). Linked fully static, as the
// programs are.
int main() { return 0; }
