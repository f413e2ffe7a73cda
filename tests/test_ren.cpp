// The renderer's GL parts against a real context: checked calls, error codes, textures, shaders,
// start-up and shut-down.
#include "gl_support.hpp"
#include "ren_private.hpp"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

using test::GlContext;
using test::TempDir;

// Counts occurrences of needle, not lines, so a case can look for a whole message or a fragment.
// The search resumes one character past each hit, so overlapping hits count too.
int count_lines(const std::string &s, const std::string &needle)
{
    int n = 0;
    for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1))
        n++;
    return n;
}

// The line of src/ren.cpp that holds text; 0 if none or several do.
int ren_source_line(const std::string &text)
{
    // Reads the renderer's source as text, so the expected line number follows every edit of that
    // file and no case has to hard-code it.
    std::istringstream src(test::read_text(test::source_dir() + "/src/ren.cpp"));
    std::string line;
    int found = 0;
    for (int n = 1; std::getline(src, line); n++) {
        if (line.find(text) != std::string::npos) {
            // A second match makes the answer ambiguous, so it gives up with 0 rather than naming
            // the wrong line. Real lines count from 1, which keeps 0 free as the failure value.
            if (found)
                return 0;
            found = n;
        }
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Checked calls

int invalid_enum_line;
void provoke_invalid_enum()
{
    // Both statements must stay on one line: __LINE__ then records the very number that the macro
    // puts in its message.
    invalid_enum_line = __LINE__; GLCHK(glEnable(0x1234));
}

// GCC names the line a macro's name stands on; Clang the line its invocation closes on. The
// renderer writes each checked call on one line, so both name the line the call begins on.
int collapsed_line;
void provoke_over_lines()
{
    // The check begins on the line after this one, hence the + 1. Nothing may be inserted between
    // the two statements.
    const int first = __LINE__ + 1;
    // The line break, the tabs and the double space are the input under test. Turning an argument
    // into a string reduces each run of white space to one space, so the message ends in "0x1234
    // ))". Reformatting this call would empty the test of its point.
    GLCHK(glTexParameteri(GL_TEXTURE_2D,
                          GL_TEXTURE_MIN_FILTER,		0x1234  ));
#if defined(__clang__)
    collapsed_line = first + 1;
#else
    collapsed_line = first;
#endif
}

TEST_F(GlContext, CheckedCallPrintsOneLineForAnError)
{
    // Standard output is captured before the call, since the check prints there and the text is
    // compared whole, down to the final newline.
    testing::internal::CaptureStdout();
    provoke_invalid_enum();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "(test_ren.cpp:" + std::to_string(invalid_enum_line) +
                       " provoke_invalid_enum:glEnable(0x1234)) glError: 0x500 GL_INVALID_ENUM\n");
    // glGetError clears the flag it returns, so a clear flag here shows that the check consumed
    // the error and a later check will not report it again.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "the check reads the error";
}

TEST_F(GlContext, CheckedCallCollapsesWhiteSpaceAndNamesTheFirstLine)
{
    testing::internal::CaptureStdout();
    provoke_over_lines();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "(test_ren.cpp:" + std::to_string(collapsed_line) +
                       " provoke_over_lines:glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, "
                       "0x1234 )) glError: 0x500 GL_INVALID_ENUM\n");
}

// Guards the rule that line numbers in messages rest on. Compilers differ on which line they name
// for a macro spread over several lines, so each check in the renderer must open and close on one.
TEST(CheckedCallSource, EveryRendererCheckIsWrittenOnOneLine)
{
    std::istringstream src(test::read_text(test::source_dir() + "/src/ren.cpp"));
    std::string line;
    int checks = 0;
    for (int n = 1; std::getline(src, line); n++) {
        size_t at = line.find("GLCHK(");
        // Lines with #define are passed over, since the macro's own definition is not a use of it.
        if (at == std::string::npos || line.find("#define") != std::string::npos)
            continue;
        checks++;
        int depth = 0;
        // Adds one for each opening parenthesis and takes one off for each closing one, from GLCHK
        // to the end of the line. "GLCHK(glEnable(x));" runs 1, 2, 1, 0 and passes; a call that
        // goes on to the next line stays above 0.
        for (size_t i = at; i < line.size(); i++)
            depth += line[i] == '(' ? 1 : line[i] == ')' ? -1 : 0;
        EXPECT_EQ(depth, 0) << "ren.cpp:" << n << " does not close its check on the same line";
    }
    // Without a lower bound the case would pass on a file where the search matched nothing, for
    // instance after the macro was renamed.
    EXPECT_GT(checks, 40);
}

TEST_F(GlContext, CheckedCallIsSilentWithoutAnError)
{
    testing::internal::CaptureStdout();
    GLCHK(glEnable(GL_BLEND));
    GLCHK(glDisable(GL_BLEND));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(GlContext, TwoErrorsGiveTwoLinesEachWithItsCall)
{
    testing::internal::CaptureStdout();
    GLCHK(glEnable(0x1234));
    // A valid call between two failing ones shows that the first error does not leak into the next
    // check, which would print a third line naming the wrong call.
    GLCHK(glEnable(GL_BLEND));
    // A negative width is GL_INVALID_VALUE, a different code from the first, so the two lines
    // cannot be mistaken for each other.
    GLCHK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, -1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_lines(out, "\n"), 2) << out;
    EXPECT_EQ(count_lines(out, "glError"), 2) << out;
    EXPECT_EQ(count_lines(out, ":glEnable(0x1234)) glError: 0x500 GL_INVALID_ENUM\n"), 1) << out;
    EXPECT_EQ(count_lines(out, "glEnable(GL_BLEND)"), 0) << out;
    EXPECT_EQ(count_lines(out, ":glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, -1, 1, 0, GL_RED, "
                               "GL_UNSIGNED_BYTE, nullptr)) glError: 0x501 GL_INVALID_VALUE\n"),
              1)
        << out;
}

TEST_F(GlContext, CheckedCallPassesTheResultThrough)
{
    testing::internal::CaptureStdout();
    // The macro is used as an expression here, with three result types: an unsigned name, a signed
    // location and a boolean. The value must survive the error query that follows the call.
    GLuint prog = GLCHK(glCreateProgram());
    GLint loc = GLCHK(glGetUniformLocation(prog, "nothing"));  // unlinked program: an error
    bool enabled = GLCHK(glIsEnabled(GL_SCISSOR_TEST));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(prog, 0u);
    EXPECT_EQ(loc, -1);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(count_lines(out, "glGetUniformLocation(prog, \"nothing\")) glError: 0x502 "
                               "GL_INVALID_OPERATION\n"),
              1)
        << out;
    // Only the uniform query fails, so the other two checks must add nothing to the output.
    EXPECT_EQ(count_lines(out, "glError"), 1) << out;
}

TEST(GlErrorNames, TableHoldsTheFourNamedCodesOnly)
{
    // The table is indexed by the error code itself. Its highest named code is 0x505, which is
    // 1285, so it needs 1286 entries.
    ASSERT_EQ(glerr.size(), 1286u);
    int named = 0;
    for (const char *e : glerr)
        named += e != nullptr;
    EXPECT_EQ(named, 4);
    EXPECT_STREQ(glerr[0x500], "GL_INVALID_ENUM");
    EXPECT_STREQ(glerr[0x501], "GL_INVALID_VALUE");
    EXPECT_STREQ(glerr[0x502], "GL_INVALID_OPERATION");
    EXPECT_STREQ(glerr[0x505], "GL_OUT_OF_MEMORY");
}

// The function has to answer for any int, while the table holds four names. 0x503 and 0x504 fall
// on null entries, 0x506 and 0x507 lie past its end, and negative values must never be used as an
// index.
TEST(GlErrorNames, EveryValueHasAText)
{
    const struct {
        int value;
        const char *name;
    } cases[] = {
        {0x500, "GL_INVALID_ENUM"},
        {0x501, "GL_INVALID_VALUE"},
        {0x502, "GL_INVALID_OPERATION"},
        {0x503, "GL_STACK_OVERFLOW"},
        {0x504, "GL_STACK_UNDERFLOW"},
        {0x505, "GL_OUT_OF_MEMORY"},
        {0x506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {0x507, "GL_CONTEXT_LOST"},
        {1, "unknown GL error"},
        {0x4FF, "unknown GL error"},
        {1285 + 1 + 2, "unknown GL error"},
        {0x8031, "unknown GL error"},
        {INT_MAX, "unknown GL error"},
        {-1, "unknown GL error"},
        {INT_MIN, "unknown GL error"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ren_gl_error_name(c.value), c.name) << std::hex << c.value;
}

// An error raised inside the renderer names its source file, line, operation and call.
TEST_F(GlContext, RendererLineNamesItsOwnSourceAndOperation)
{
    // The limit differs between drivers, so it is queried, and a width one above it is refused on
    // each of them.
    GLint max = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &max);
    ASSERT_GT(max, 0);
    // The image is max + 1 bytes wide. With rows padded to 4 bytes that is at most max + 4, so a
    // driver that reads the row before refusing it stays within the buffer.
    std::vector<char> pixels((size_t)max + 8);
    const std::string call =
        "glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, buf)";
    // The text must match the renderer's source character for character, because it serves both to
    // find the line and to build the expected message. A change to that call there needs the same
    // change here.
    int line = ren_source_line("GLCHK(" + call + ")");
    ASSERT_GT(line, 0);

    testing::internal::CaptureStdout();
    GLuint t = ren_texturer_rect(pixels.data(), max + 1, 1, GL_LINEAR, GL_LINEAR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(t, 0u) << "a refused image does not fail the operation";
    EXPECT_EQ(out, "(ren.cpp:" + std::to_string(line) + " ren_texturer_rect:" + call +
                       ") glError: 0x501 GL_INVALID_VALUE\n");
    GLint min = 0;
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(min, GL_LINEAR) << "the steps after the failing call still ran";
}

// ---------------------------------------------------------------------------------------------
// Error codes

// Read while the test program starts, before any case can set a code, so the check holds
// however the cases are run. ren_errno and the texts are constant-initialised, so they are
// in place before this runs.
const std::string strerror_at_start = ren_strerror();

// The array is in code order: the index is the code. The static_assert stops the build when a code
// is added without its text.
TEST(ErrorCodes, StrerrorGivesEachCodesText)
{
    EXPECT_EQ(strerror_at_start, "Success") << "before any failure";
    const char *texts[] = {
        "Success",
        "Look at errno",
        "Invalid or NULL arguments",
        "Failed to create opengl vertex shader",
        "Failed to create opengl fragment shader",
        "Failed to create opengl program",
        "Failed to compile shaders",
        "Failed to link shaders",
        "Failed to create texture",
        "Failed to create SDL OpenGL context",
        "GLEW Error",
        "Font Error",
        "Failed to create opengl buffer",
        "Failed to get uniform location",
    };
    static_assert(std::size(texts) == REN_ERR_COUNT);
    for (int code = 0; code < REN_ERR_COUNT; code++) {
        // ren_errno is one global that keeps its last value. This case leaves REN_BUFFER in it, so
        // a later case that expects success has to reset it first.
        ren_errno = code;
        EXPECT_STREQ(ren_strerror(), texts[code]) << code;
        EXPECT_EQ(ren_errno, code) << "reading the text changes nothing";
    }
    ren_errno = REN_BUFFER;
    EXPECT_EQ(REN_BUFFER, 12);
    EXPECT_STREQ(ren_strerror(), "Failed to create opengl buffer");
}

// The code is taken as a 64-bit unsigned value and reduced modulo the 14 texts, so 14 gives 0 and
// 15 gives 1. A signed remainder would be negative for -1 and point before the table.
TEST(ErrorCodes, AnyValueStaysInsideTheTable)
{
    const struct {
        int value;
        const char *text;
    } cases[] = {
        {14, "Success"},
        {15, "Look at errno"},
        {-1, "Look at errno"},           // 2^64 - 1 leaves 1 over 14
        {-14, "Invalid or NULL arguments"},  // 2^64 - 14 leaves 2
        {INT_MAX, "Look at errno"},     // 2^31 - 1 = 14 * 153391689 + 1
    };
    for (const auto &c : cases) {
        ren_errno = c.value;
        EXPECT_STREQ(ren_strerror(), c.text) << c.value;
    }
}

// Uses plain TEST, so no fixture supplies a context: the null check has to come before any work on
// the window, and no context may be stored.
TEST(ErrorCodes, NullWindowFailsWithoutAContext)
{
    EXPECT_EQ(ren_init(nullptr), -1);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
    EXPECT_EQ(ren.gl, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Textures

using TextureFn = GLuint (*)(const char *, int, int, int, int);
// One row per texture function, so the cases below run the same checks over the whole family. The
// binding is the query that tells which texture is bound to the target, and texel_bytes gives the
// row length of the client's pixels.
struct TextureKind {
    const char *name;
    TextureFn make;
    GLenum target, binding, format, wrap;
    int texel_bytes;
};
// Rectangle textures do not accept GL_REPEAT, which is why the last row expects clamping while the
// others repeat.
const TextureKind texture_kinds[] = {
    {"rgb_2d", ren_texturergb_2d, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_RGB, GL_REPEAT, 3},
    {"rgba_2d", ren_texturergba_2d, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_RGBA, GL_REPEAT, 4},
    {"r_2d", ren_texturer_2d, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_RED, GL_REPEAT, 1},
    {"r_rect", ren_texturer_rect, GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, GL_RED,
     GL_CLAMP_TO_EDGE, 1},
};

// Reads any single-integer state, not just texture bindings: later cases use it for the current
// program, the array buffer and the vertex array.
GLint bound(GLenum binding)
{
    GLint t = 0;
    glGetIntegerv(binding, &t);
    return t;
}

// Asks about the texture currently bound to target, so it depends on the functions under test
// leaving their new texture bound.
GLint parameter(GLenum target, GLenum name)
{
    GLint v = 0;
    glGetTexParameteriv(target, name, &v);
    return v;
}

TEST_F(GlContext, TexturesRejectBadArgumentsWithoutGlCalls)
{
    char pixels[64] = {};
    // Each row breaks one argument and keeps the others valid, so each check is exercised alone: a
    // null buffer, a zero and a negative width, a zero and the lowest possible height.
    const struct {
        const char *buf;
        int w, h;
    } bad[] = {{nullptr, 2, 2}, {pixels, 0, 2}, {pixels, 2, 0}, {pixels, -1, 2}, {pixels, 2, INT_MIN}};
    testing::internal::CaptureStdout();
    for (const TextureKind &k : texture_kinds) {
        for (const auto &b : bad) {
            // Reset on each round; otherwise the code left by the previous failure would satisfy
            // the check on the text.
            ren_errno = REN_SUCCESS;
            EXPECT_EQ(k.make(b.buf, b.w, b.h, GL_LINEAR, GL_LINEAR), 0u) << k.name;
            EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments") << k.name;
            EXPECT_EQ(bound(k.binding), 0) << k.name << ": nothing was generated or bound";
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    GLuint next = 0;
    // Generating a name is the probe: with names handed out from 1 in a new context, getting 1
    // means that none of the rejected calls had reserved one.
    glGenTextures(1, &next);
    EXPECT_EQ(next, 1u) << "no texture name was handed out before";
}

// Each member: its target, format, wrap modes and filters, bound afterwards, and the pixels as
// given with 4-byte row alignment. Every kind at 3 x 2, whose rows need padding but for RGBA;
// the rectangle kind also at the size of the delivered font's atlas at 20 pixels, 2688 x 96.
TEST_F(GlContext, TextureFamilyMakesWhatItsNameSays)
{
    struct Case {
        // The reference points into texture_kinds, which lives as long as the program, so the
        // cases may hold it without a copy.
        const TextureKind &k;
        int w, h;
    };
    std::vector<Case> cases;
    for (const TextureKind &k : texture_kinds) {
        cases.push_back({k, 3, 2});
        if (k.target == GL_TEXTURE_RECTANGLE)
            cases.push_back({k, 2688, 96});
    }
    for (const auto &[k, w, h] : cases) {
        SCOPED_TRACE(testing::Message() << k.name << " " << w << " x " << h);
        // Rounds the row up to a multiple of 4, the default alignment of GL. Three RGB texels are
        // 9 bytes and take 12, three red ones take 4, and three RGBA ones fill their 12 exactly.
        int row = (w * k.texel_bytes + 3) / 4 * 4;
        std::vector<unsigned char> pixels((size_t)row * h, 0xEE);  // padding stays 0xEE
        // Each byte depends on its row and column: for RGB the first row holds 1 to 9 and the
        // second 11 to 19. A wrong row length would shift the second row and show up in the
        // comparison. Values wrap at 256 in the wide case.
        for (int y = 0; y < h; y++)
            for (int i = 0; i < w * k.texel_bytes; i++)
                pixels[(size_t)y * row + i] = (unsigned char)(10 * y + i + 1);
        testing::internal::CaptureStdout();
        // The two filters differ on purpose, so swapping the arguments would be noticed.
        // Magnification comes first.
        GLuint t = k.make((const char *)pixels.data(), w, h, GL_NEAREST, GL_LINEAR);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_NE(t, 0u);
        EXPECT_EQ(bound(k.binding), (GLint)t);
        EXPECT_EQ(parameter(k.target, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
        EXPECT_EQ(parameter(k.target, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(parameter(k.target, GL_TEXTURE_WRAP_S), (GLint)k.wrap);
        EXPECT_EQ(parameter(k.target, GL_TEXTURE_WRAP_T), (GLint)k.wrap);
        // The sizes are asked of the driver rather than inferred from the call. 8 bits of red with
        // no alpha tells the opaque formats from RGBA.
        GLint width = 0, height = 0, red = 0, alpha = 0;
        glGetTexLevelParameteriv(k.target, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(k.target, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(k.target, 0, GL_TEXTURE_RED_SIZE, &red);
        glGetTexLevelParameteriv(k.target, 0, GL_TEXTURE_ALPHA_SIZE, &alpha);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_EQ(red, 8);
        EXPECT_EQ(alpha, k.format == GL_RGBA ? 8 : 0);
        // Filled with the same 0xEE as the source, because the read-back leaves row padding
        // untouched. Whole buffers can then be compared without skipping the padding.
        std::vector<unsigned char> back(pixels.size(), 0xEE);
        glGetTexImage(k.target, 0, k.format, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, pixels);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

TEST_F(GlContext, SecondTextureIsTheOneLeftBound)
{
    // Sixteen bytes are exactly 2 x 2 RGBA texels, with no padding.
    char pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    GLuint a = ren_texturergba_2d(pixels, 2, 2, GL_LINEAR, GL_LINEAR);
    GLuint b = ren_texturergba_2d(pixels, 2, 2, GL_LINEAR, GL_LINEAR);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(bound(GL_TEXTURE_BINDING_2D), (GLint)b);
}

// ---------------------------------------------------------------------------------------------
// Shaders

const char *good_vs = "#version 330\n"
                      "layout(location = 0) in vec2 pos;\n"
                      "out vec2 t;\n"
                      "void main() { t = pos; gl_Position = vec4(pos, 0.0, 1.0); }\n";
// Its input t has the name and type of the vertex stage's output, which the two stages need in
// order to link. The mismatch case below changes just that type.
const char *good_fs = "#version 330\n"
                      "in vec2 t;\n"
                      "out vec4 c;\n"
                      "void main() { c = vec4(t, 0.0, 1.0); }\n";

// Writes shader texts to files in a temporary folder, since the compiler function takes paths, and
// keeps what the last build printed in out and err. It extends GlContext because compiling needs a
// current context.
class Shaders : public GlContext {
protected:
    std::string file(const char *name, const std::string &text)
    {
        std::string path = dir.file(name);
        test::write_text(path, text);
        return path;
    }
    // Builds from two texts; the standard error output goes to err.
    GLuint build(const std::string &vs, const std::string &fs)
    {
        // The paths are held in named strings so that the pointers from c_str stay valid through
        // the call.
        std::string vp = file("v.glsl", vs), fp = file("f.glsl", fs);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        GLuint prog = ren_compile_program(vp.c_str(), fp.c_str());
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return prog;
    }
    TempDir dir;
    std::string out, err;
};

TEST_F(Shaders, GoodPairLinksQuietlyAndDetachesItsShaders)
{
    ren_errno = REN_SUCCESS;  // an earlier case in this process may have left a code
    GLuint prog = build(good_vs, good_fs);
    ASSERT_NE(prog, 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // The starting values are the opposite of what is expected, so a query that writes nothing
    // cannot pass.
    GLint linked = 0, attached = -1;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    glGetProgramiv(prog, GL_ATTACHED_SHADERS, &attached);
    EXPECT_TRUE(linked);
    EXPECT_EQ(attached, 0);
    EXPECT_STREQ(ren_strerror(), "Success");
}

TEST_F(Shaders, VertexSyntaxErrorStopsBeforeTheFragmentFile)
{
    std::string vp = file("v.glsl", "#version 330\nvoid main() { gl_Position = vec4(1.0) }\n");
    testing::internal::CaptureStderr();
    // The fragment file does not exist: opening it would end the process.
    GLuint prog = ren_compile_program(vp.c_str(), dir.file("missing.glsl").c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(prog, 0u);
    EXPECT_STREQ(ren_strerror(), "Failed to compile shaders");
    const std::string head = "Compile failure in vertex shader:\n";
    ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
    // The extra 1 stands for the closing newline: heading and newline alone are not enough, there
    // must be some log text between them.
    EXPECT_GT(err.size(), head.size() + 1) << "the driver's log follows";
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(Shaders, FragmentSyntaxErrorNamesTheFragmentStage)
{
    GLuint prog = build(good_vs, "#version 330\nout vec4 c;\nvoid main() { c = 1 + ; }\n");
    EXPECT_EQ(prog, 0u);
    EXPECT_STREQ(ren_strerror(), "Failed to compile shaders");
    // rfind with position 0 looks at the start only, so a result of 0 means that err begins with
    // this heading.
    EXPECT_EQ(err.rfind("Compile failure in fragment shader:\n", 0), 0u) << err;
    EXPECT_EQ(out, "");
}

// Each stage compiles by itself, so the fault can first appear when the program is linked, and the
// error code must be the link one.
TEST_F(Shaders, MismatchedInterfaceFailsToLink)
{
    // The vertex stage writes t as a vec2.
    GLuint prog = build(good_vs, "#version 330\nin vec3 t;\nout vec4 c;\n"
                                 "void main() { c = vec4(t, 1.0); }\n");
    EXPECT_EQ(prog, 0u);
    EXPECT_STREQ(ren_strerror(), "Failed to link shaders");
    EXPECT_EQ(err.rfind("Linker failure: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(Shaders, EmptySourceIsCompiledNotRefused)
{
    GLuint prog = build("", good_fs);
    EXPECT_EQ(prog, 0u);
    std::string why = ren_strerror();
    // Drivers differ on whether an empty shader already fails to compile or only fails to link, so
    // either text is accepted.
    EXPECT_TRUE(why == "Failed to compile shaders" || why == "Failed to link shaders") << why;
}

TEST_F(Shaders, NullPathIsAnInvalidArgument)
{
    // One existing file serves as both the vertex and the fragment path, so the null argument is
    // the only thing wrong in each call.
    std::string vp = file("v.glsl", good_vs);
    EXPECT_EQ(ren_compile_program(nullptr, vp.c_str()), 0u);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_compile_program(vp.c_str(), nullptr), 0u);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
}

TEST(ShaderFiles, MissingVertexFileEndsTheProcess)
{
    // The death test runs the call in a child process, so its exit with status 1 does not end the
    // test program. Neither file exists, and the message names the vertex one, which shows it is
    // opened first.
    EXPECT_EXIT(ren_compile_program("/nonexistent/v.glsl", "/nonexistent/f.glsl"),
                testing::ExitedWithCode(1), "Cannot open file /nonexistent/v.glsl");
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down in a run folder of its own

using test::Renderer;

TEST_F(Renderer, StartsQuietlyWithTheWholePipeline)
{
    // The fixture's init fills out and err; they are added to the message because they hold the
    // details when start-up fails.
    ASSERT_EQ(init(), 0) << ren_strerror() << "\n" << out << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_NE(ren.gl, nullptr);
    EXPECT_EQ(ren.width, 500);
    EXPECT_EQ(ren.height, 500);
    EXPECT_EQ(ren.box_prog, 0u);
    EXPECT_NE(ren.font_prog, 0u);
    EXPECT_NE(ren.font_buffer, 0u);
    EXPECT_NE(ren.viewsize_loc, -1);
    EXPECT_NE(ren.texturesize_loc, -1);
    EXPECT_EQ(bound(GL_TEXTURE_BINDING_RECTANGLE), (GLint)ren.font_texture);
    EXPECT_TRUE(std::filesystem::exists(dir.file("atlas.png")));
    for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE})
        EXPECT_TRUE(glIsEnabled(cap)) << std::hex << cap;
    for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST})
        EXPECT_FALSE(glIsEnabled(cap)) << std::hex << cap;
    EXPECT_EQ(bound(GL_VERTEX_ARRAY_BINDING), 0) << "a compatibility context gets no vertex array";
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    test::Picture p = test::read_back_buffer(500, 500);
    // Samples the first, the centre and the last pixel, reading the red byte of each three-byte
    // texel. 0.3 of 255 is 76.5, which is stored as 76.
    for (int i : {0, 250 * 500 + 250, 500 * 500 - 1})
        EXPECT_EQ(p.rgb[i * 3], 76) << "cleared to the 0.3 grey";
}

// A font program that lacks one uniform or both still starts, names each one it lacks, and
// draws without a GL error: setting a uniform at location -1 is no error.
struct UniformCase {
    const char *name;
    // Appended to a shared head that declares pos, uv and texel, so it must not declare them
    // again.
    const char *main;  // the vertex stage's uniforms and main
    bool viewsize, texturesize;  // which of the two the program keeps
    const char *out;              // the start-up's standard output
};
// A uniform stays active only if it affects the output, so the first two programs use the one they
// declare. Where both are missing, the messages come in the order viewsize, texturesize.
const UniformCase uniform_cases[] = {
    {"no_viewsize",
     "uniform ivec2 texturesize;\n"
     "void main() { texel = min(uv, vec2(texturesize)); gl_Position = vec4(pos, 0, 1); }\n",
     false, true, "uniform viewsize was optimized away\n"},
    {"no_texturesize",
     "uniform ivec2 viewsize;\n"
     "void main() { texel = uv; gl_Position = vec4(pos / vec2(viewsize), 0, 1); }\n",
     true, false, "uniform texturesize was optimized away\n"},
    {"neither", "void main() { texel = uv; gl_Position = vec4(pos, 0, 1); }\n", false, false,
     "uniform viewsize was optimized away\nuniform texturesize was optimized away\n"},
};

// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const UniformCase &c, std::ostream *os) { *os << c.name; }

class Uniforms : public Renderer, public testing::WithParamInterface<UniformCase> {};

TEST_P(Uniforms, ProgramLackingOneStillStartsAndNamesIt)
{
    const UniformCase &c = GetParam();
    const std::string head = "#version 330\n"
                             "layout(location = 0) in vec2 pos;\n"
                             "layout(location = 1) in vec2 uv;\n"
                             "out vec2 texel;\n";
    // Must come before init, since start-up reads the shader from this folder.
    test::write_text(dir.file("font_vertshader.glsl"), head + c.main);
    ASSERT_EQ(init(), 0) << ren_strerror() << "\n" << err;
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(ren.viewsize_loc != -1, c.viewsize);
    EXPECT_EQ(ren.texturesize_loc != -1, c.texturesize);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_render_text("A", 0, 0, 100, 100, 12), 0);
    EXPECT_EQ(count_lines(testing::internal::GetCapturedStdout(), "glError"), 0)
        << "setting an absent uniform is no error";
}

// The lambda turns each case's name into the test's suffix, so names have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StartUp, Uniforms, testing::ValuesIn(uniform_cases),
                         [](const testing::TestParamInfo<UniformCase> &i) { return std::string(i.param.name); });

TEST_F(Renderer, VertexSyntaxErrorFailsStartUp)
{
    test::write_text(dir.file("font_vertshader.glsl"), "#version 330\nvoid main() { x }\n");
    EXPECT_EQ(init(), -1);
    EXPECT_STREQ(ren_strerror(), "Failed to compile shaders");
    EXPECT_EQ(err.rfind("Compile failure in vertex shader:\n", 0), 0u) << err;
}

TEST_F(Renderer, TextFileAsFontIsAFontError)
{
    test::write_text(dir.file("monospace.ttf"), "this is not a font\n");
    EXPECT_EQ(init(), -1);
    EXPECT_STREQ(ren_strerror(), "Font Error");
}

TEST_F(Renderer, DrawCoversTheStoredSizeNotTheScissorRectangle)
{
    ASSERT_EQ(init(), 0) << ren_strerror();
    // A scissor rectangle smaller than the window is set first, so that a draw which used it would
    // differ from one that covers the stored size.
    ren_set_scissor(10, 10, 20, 20);
    EXPECT_EQ(ren.s_x, 10);
    EXPECT_EQ(ren.s_y, 10);
    EXPECT_EQ(ren.s_w, 20);
    EXPECT_EQ(ren.s_h, 20);
    ren_update_viewport(800, 600);
    testing::internal::CaptureStdout();
    // Even an empty text goes through the whole draw and prints its line, so the viewport and
    // scissor box can be examined without any glyphs.
    EXPECT_EQ(ren_render_text("", 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rendering text: \n");
    GLint viewport[4] = {}, scissor[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    for (GLint *box : {viewport, scissor}) {
        EXPECT_EQ(box[0], 0);
        EXPECT_EQ(box[1], 0);
        EXPECT_EQ(box[2], 800);
        EXPECT_EQ(box[3], 600);
    }
    EXPECT_EQ(ren.s_x, 3) << "the call records its rectangle";
    EXPECT_EQ(ren.s_h, 6);

    ren_update_viewport(-5, 0);  // stored unchecked
    EXPECT_EQ(ren.width, -5);
    EXPECT_EQ(ren.height, 0);
    // Puts back a usable size so that the renderer is not left at -5 x 0 when the case ends.
    ren_update_viewport(500, 500);
}

TEST_F(Renderer, DrawEndsWithNothingBound)
{
    ASSERT_EQ(init(), 0) << ren_strerror();
    EXPECT_EQ(ren_render_text("Ciao", 0, 0, 1, 1, 1), 0);
    EXPECT_EQ(bound(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(bound(GL_ARRAY_BUFFER_BINDING), 0);
    // Starts at -1, so a query that fails to write cannot pass for a disabled attribute.
    GLint on = -1;
    glGetVertexAttribiv(REN_VERTEX_IDX, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
    EXPECT_EQ(on, 0);
    glGetVertexAttribiv(REN_UV_IDX, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(ren.font_stack.idx, 0) << "emptied after the draw";
    GLint bytes = -1;
    // The draw leaves no buffer bound, so the font buffer has to be bound for the size query and
    // released again afterwards.
    glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Four letters give 4 * 96 = 384 bytes: two triangles per glyph, each vertex holding four
    // 4-byte integers. The data stays in the GL buffer although the stack on the client's side is
    // empty.
    EXPECT_EQ(bytes, 4 * 96) << "six 16-byte vertices per glyph";
}

// After a draw, which makes the buffer's name an object: a second context sharing the
// renderer's objects outlives ren_free and sees what is left of them.
TEST_F(Renderer, FreeReleasesTheGlObjects)
{
    ASSERT_EQ(init(), 0) << ren_strerror();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_render_text("A", 0, 0, 100, 100, 12), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rendering text: A\n");
    // Sharing is decided when a context is created, with the one current at that moment, so the
    // renderer's context must still be current here. The attribute is switched off right
    // afterwards so that contexts made later do not share by accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext other = SDL_GL_CreateContext(window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    const GLuint texture = ren.font_texture, buffer = ren.font_buffer;
    // Creating a context also makes it current, so these queries already run in the second one and
    // prove that the sharing works.
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsBuffer(buffer));

    // ren_free releases objects through the current context, so the renderer's own has to be made
    // current again first.
    ASSERT_EQ(SDL_GL_MakeCurrent(window, ren.gl), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_free(), 0);
    // Tells the fixture that the renderer is already freed.
    ready = false;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr) << "the renderer's context is deleted";

    ASSERT_EQ(SDL_GL_MakeCurrent(window, other), 0);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsBuffer(buffer));
    SDL_GL_DeleteContext(other);
}

}  // namespace
