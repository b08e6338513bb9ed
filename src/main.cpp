/*
 * Hands the command line to glimmora::run and exits with its result.
 */
#include "app/app.h"

int main(int argc, char** argv) { return glimmora::run(argc, argv); }
