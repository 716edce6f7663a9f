#include "app/MarluneApp.h"

int main(int argc, char** argv) {
    return runMarlune(argc, argv);
}
