// bench_view_startup — textview's own start-up path (the viewer module, as the program runs it)
// stopped after its first swapped frame: it then reports to the harness on --report-fd=N (see
// bench_util.hpp) and exits, its set-up's end (viewer_start returned) as the context stage.
// Every other argument is textview's.
#include "bench_util.hpp"

#include "viewer.hpp"

#include <GL/glew.h>

#include <vector>

static bool first_frame(void *ctx)
{
    glFinish();
    bench_report_frame(*(int *)ctx);
    return false;
}

int main(int argc, char **argv)
{
    int fd = bench_report_fd(argc, argv);
    std::vector<const char *> args;
    for (int i = 0; i < argc; i++)
        if (strncmp(argv[i], "--report-fd=", 12) != 0)
            args.push_back(argv[i]);
    args_result a;
    if (args_parse((int)args.size(), args.data(), &a) != ARGS_OK) {
        fprintf(stderr, "bench_view_startup: %s\n", a.message.c_str());
        return 2;
    }
    static viewer v;
    int status = viewer_start(&v, a);
    bench_stage_ns[1] = bench_now_ns();  // window, context, library set up, window shown
    const viewer_hooks hooks = {first_frame, &fd};
    if (status == 0)
        viewer_run(&v, &hooks);
    viewer_close(&v);
    return status;
}
