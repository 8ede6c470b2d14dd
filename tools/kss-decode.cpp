// An empty entry point: the program returns 0 at once and does nothing.
int main(){}
