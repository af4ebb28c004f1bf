// Linked with one area of the service, whole, and only the areas that area says it uses: the program
// exists so that the linker finds every call that crosses the layering the wrong way.
int main() {
  return 0;
}
