/*
 * Hands the command line to run, which ends the process itself.
 */
#include "app/app.hpp"

int main(int argc, char** argv) {
    velmo::app::run(argc, argv);
}
