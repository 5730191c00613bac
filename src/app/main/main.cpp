/*
 * The full program's entry point; all work happens in vm::app_main.
 */
#include "app/main/setup.h"

int main(int argc, char** argv) { return vm::app_main(argc, argv); }
