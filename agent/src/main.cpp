/*
 * Hands the command line to run and exits with whatever it returns.
 */
#include "service/service_main.hpp"

int main(int argc, char** argv) {
  return tessary::agent::run(argc, argv);
}
