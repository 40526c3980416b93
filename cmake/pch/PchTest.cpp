// Owns the precompiled header that every test program reuses (see PlumeTargets.cmake).
int main()
{
    return 0;
}
