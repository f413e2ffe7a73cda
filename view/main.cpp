// textview: shows a text file, or standard input, in one font at one size, through the
// textrender library. Exit status: 0 when the window is closed, 1 when the file, the font, the
// display or the renderer fails, 2 for a bad command line. Each failure is one line on
// standard error.
#include "args.hpp"
#include "viewer.hpp"

#include <cstdio>

#ifndef TEXTVIEW_VERSION
#define TEXTVIEW_VERSION "0"
#endif

int main(int argc, char **argv)
{
    args_result args;
    if (args_parse(argc, argv, &args) != ARGS_OK) {
        fprintf(stderr, "textview: %s\n", args.message.c_str());
        return 2;
    }
    if (args.help) {
        fputs(args_usage(), stdout);
        return 0;
    }
    if (args.version) {
        printf("textview %s\n", TEXTVIEW_VERSION);
        return 0;
    }
    static viewer v;
    int status = viewer_start(&v, args);
    if (status == 0)
        viewer_run(&v, nullptr);
    viewer_close(&v);
    return status;
}
