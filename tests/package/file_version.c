/* file_version FILE: prints the version resource of FILE as Windows reads it
 * (the fields the file's properties show), one "name=value" a line. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void print_string(const void* data, const char* name)
{
    char query[128];
    char* value = NULL;
    UINT length = 0;
    /* The path names a single string table by language and code page, so a field stored under
       another table is not found. */
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
    /* A field that is missing or empty prints no line and does not fail the run. */
    if (VerQueryValueA(data, query, (void**)&value, &length) && length > 0)
        printf("%s=%s\n", name, value);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: file_version FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    void* data = size ? malloc(size) : NULL;
    /* A size of zero leaves data null, so the second call is made only with a real buffer; a
       failed malloc ends in the same message. */
    if (!data || !GetFileVersionInfoA(argv[1], 0, size, data)) {
        fprintf(stderr, "file_version: %s has no version resource\n", argv[1]);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed)
        printf("FixedFileVersion=%lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    const char* names[] = {"CompanyName", "ProductName", "FileVersion", "ProductVersion", "FileDescription"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        print_string(data, names[i]);
    /* The version strings and fixed point into this block, so it is freed only after the last
       print. */
    free(data);
    return 0;
}
