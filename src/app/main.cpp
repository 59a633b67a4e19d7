#include <QApplication>
int main(int argc, char** argv) {
    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    (void)argc;
    QApplication app(qargc, qargv);
    return 0;
}
