// Test library without an "install" entry.
extern "C" __attribute__((visibility("default"))) int tp_noinstall_marker()
{
    return 42;
}
