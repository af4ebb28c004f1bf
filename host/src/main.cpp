/*
 * Hands the command line to tessary::run and exits with its result.
 */
#include "lib/app.hpp"

int main(int argc, char** argv) {
  return tessary::run(argc, argv);
}
