#include "cli/root.hpp"

int main(int argc, char** argv) { return quillmere::cli::Execute(argc, argv); }
