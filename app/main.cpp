#include "app/run.h"

int main(int argc, char** argv) { return torvan::app::RunApp(argc, argv, {}); }
