#include "cmd/root.hpp"

int main(int argc, char** argv) { return vd::cmd::Execute(argc, argv, VD_BUILD_NUMBER); }
