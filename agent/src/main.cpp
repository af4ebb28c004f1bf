#include "run.hpp"

int main(int argc, char** argv) {
  return tessary::agent::run(argc, argv);
}
