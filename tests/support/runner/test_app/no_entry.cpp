// A loadable library without the app's entry function.
extern "C" __attribute__((visibility("default"))) int velmo_something_else()
{
    return 0;
}
