// Included before every C++ file when clang 16 to 18 builds against GCC 12's libstdc++. Those
// clang versions implement the C++20 concepts that libstdc++'s <expected> relies on, but
// announce them as 201907, and the header declares std::expected only for 202002.
#undef __cpp_concepts
#define __cpp_concepts 202002L
