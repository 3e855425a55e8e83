// Carries the app's icon and manifest resources, so that the tests can check
// that they compile and can be found under their names.
int main() { return 0; }
