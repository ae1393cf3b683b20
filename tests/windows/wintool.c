/* What the Wine tests ask of Windows itself, from outside Vantorel:
 *
 *   wintool windows TITLE        one line per visible top-level window with that
 *                                title: "pid X Y W H" of its client area on screen
 *   wintool workarea             "X Y W H" of the primary screen's work area
 *   wintool endsession TITLE MS  ends the session for that window as Windows
 *                                does: WM_QUERYENDSESSION, MS milliseconds (the
 *                                time Windows takes to ask every other program),
 *                                WM_ENDSESSION, then the process is ended, since
 *                                Windows may end it as soon as WM_ENDSESSION is
 *                                answered; prints what each step found
 *   wintool power TITLE WPARAM   sends WM_POWERBROADCAST with that event
 *   wintool products UPGRADECODE the product code of each product Windows
 *                                Installer has registered with that upgrade
 *                                code, one a line
 *   wintool fileversion PATH     the file's fixed file version, "A.B.C.D"
 */
#include <windows.h>
#include <msi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>


struct search {
    const wchar_t *title;
    HWND found[16];
    int count;
};

static BOOL CALLBACK collect(HWND window, LPARAM parameter)
{
    struct search *search = (struct search *)parameter;
    wchar_t title[256];
    /* The title Windows keeps, read without sending the window a message: a
     * program busy starting must not hold the tool. */
    if (!IsWindowVisible(window) || InternalGetWindowText(window, title, 256) <= 0)
        return TRUE;
    if (wcscmp(title, search->title) == 0 && search->count < 16)
        search->found[search->count++] = window;
    return TRUE;
}

static int find(const wchar_t *title, struct search *search)
{
    search->title = title;
    search->count = 0;
    EnumWindows(collect, (LPARAM)search);
    return search->count;
}

static HWND only(const wchar_t *title)
{
    struct search search;
    if (find(title, &search) != 1) {
        fwprintf(stderr, L"wintool: %d windows titled \"%ls\"\n", search.count, title);
        exit(2);
    }
    return search.found[0];
}

static int list_windows(const wchar_t *title)
{
    struct search search;
    find(title, &search);
    for (int i = 0; i < search.count; ++i) {
        RECT client;
        POINT origin = {0, 0};
        DWORD pid = 0;
        GetWindowThreadProcessId(search.found[i], &pid);
        GetClientRect(search.found[i], &client);
        ClientToScreen(search.found[i], &origin);
        printf("%lu %ld %ld %ld %ld\n", (unsigned long)pid, origin.x, origin.y,
               client.right - client.left, client.bottom - client.top);
    }
    return 0;
}

static int work_area(void)
{
    RECT area;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        return 1;
    printf("%ld %ld %ld %ld\n", area.left, area.top, area.right - area.left, area.bottom - area.top);
    return 0;
}

static int end_session(const wchar_t *title, DWORD gapMs)
{
    HWND window = only(title);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                 FALSE, pid);
    if (!process) {
        fprintf(stderr, "wintool: cannot open process %lu\n", (unsigned long)pid);
        return 2;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer)) {
        printf("query unanswered\n");
    } else {
        printf("query answered %s\n", answer ? "yes" : "no");
    }
    fflush(stdout);
    if (WaitForSingleObject(process, gapMs) == WAIT_OBJECT_0) {
        printf("ended before endsession\n");
        return 0;
    }
    if (!IsWindow(window)) {
        printf("window gone before endsession\n");
    } else {
        SendMessageTimeoutW(window, WM_ENDSESSION, answer ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                            5000, &answer);
        printf("endsession answered\n");
    }
    fflush(stdout);
    /* Whatever the program still meant to do is cut short here. */
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        printf("ended by the session\n");
    } else {
        printf("ended before the session ended it\n");
    }
    return 0;
}

static int power(const wchar_t *title, WPARAM event)
{
    HWND window = only(title);
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_POWERBROADCAST, event, 0, SMTO_NORMAL, 5000, &answer))
        return 1;
    printf("power answered %lu\n", (unsigned long)answer);
    return 0;
}

static int products(const wchar_t *upgrade_code)
{
    wchar_t product[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(upgrade_code, 0, i, product) == ERROR_SUCCESS; ++i)
        printf("%ls\n", product);
    return 0;
}

static int file_version(const wchar_t *path)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    void *data = size ? malloc(size) : NULL;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (!data || !GetFileVersionInfoW(path, 0, size, data)
        || !VerQueryValueW(data, L"\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        fprintf(stderr, "wintool: no version information in %ls\n", path);
        free(data);
        return 1;
    }
    printf("%lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
    free(data);
    return 0;
}

/* Stands for the user's browser: appends the address it is given to a file. */
static int record(const wchar_t *path, const wchar_t *address)
{
    FILE *file = _wfopen(path, L"ab");
    if (!file)
        return 1;
    char line[4096];
    const int length = WideCharToMultiByte(CP_UTF8, 0, address, -1, line, sizeof line, NULL, NULL);
    fprintf(file, "%s\n", length > 0 ? line : "");
    fclose(file);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc >= 3 && wcscmp(argv[1], L"windows") == 0)
        return list_windows(argv[2]);
    if (argc >= 2 && wcscmp(argv[1], L"workarea") == 0)
        return work_area();
    if (argc >= 4 && wcscmp(argv[1], L"endsession") == 0)
        return end_session(argv[2], (DWORD)_wtoi(argv[3]));
    if (argc >= 4 && wcscmp(argv[1], L"power") == 0)
        return power(argv[2], (WPARAM)_wtoi(argv[3]));
    if (argc >= 3 && wcscmp(argv[1], L"products") == 0)
        return products(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"fileversion") == 0)
        return file_version(argv[2]);
    if (argc >= 4 && wcscmp(argv[1], L"record") == 0)
        return record(argv[2], argv[3]);
    fprintf(stderr, "usage: wintool windows TITLE | workarea"
                    " | endsession TITLE MS | power TITLE EVENT"
                    " | products UPGRADECODE | fileversion PATH | record FILE ADDRESS\n");
    return 2;
}
