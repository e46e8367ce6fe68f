// Entry point: the start-up guard, then the choice of role.
int main() { return 0; }
