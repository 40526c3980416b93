# duktape from Debian's amalgamation, compiled as C++ with DUK_USE_CPP_EXCEPTIONS so that a
# script error raised inside a native binding unwinds C++ destructors instead of longjmp-ing
# over them. Everything that includes duktape.h must see the same configuration, so the
# three files are copied into a build-tree folder that comes first on the include path.
set(duk_src /usr/share/duktape)
foreach(f duktape.c duktape.h duk_config.h)
    if(NOT EXISTS ${duk_src}/${f})
        message(FATAL_ERROR "duktape amalgamation file ${duk_src}/${f} is missing (package duktape-dev)")
    endif()
endforeach()
set(duk_dir ${CMAKE_BINARY_DIR}/generated/duktape)
file(READ ${duk_src}/duk_config.h duk_config)
string(FIND "${duk_config}" "#undef DUK_USE_CPP_EXCEPTIONS" at)
if(at EQUAL -1)
    message(FATAL_ERROR "duk_config.h no longer has the line the build patches")
endif()
string(REPLACE "#undef DUK_USE_CPP_EXCEPTIONS" "#define DUK_USE_CPP_EXCEPTIONS" duk_config "${duk_config}")
# Content scripts run under a time budget: the executor's interrupt counter asks, every so many
# instructions, the hook a heap carries in its user data whether its script has run too long
# (heaps without a hook never time out). PLUME_DUK_UNTIMED builds duktape without the check, for
# measuring what it costs.
foreach(line "#undef DUK_USE_EXEC_TIMEOUT_CHECK" "#undef DUK_USE_INTERRUPT_COUNTER" "#undef DUK_USE_STRHASH_DENSE")
    string(FIND "${duk_config}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "duk_config.h no longer has the line ${line} the build patches")
    endif()
endforeach()
string(REPLACE "#undef DUK_USE_EXEC_TIMEOUT_CHECK" [=[
/* The user data of a heap that wants a time budget starts with this record. */
typedef struct plume_duk_heap_hooks {
	int (*exec_timeout)(void *udata);
} plume_duk_heap_hooks;
/* Makes the thread running in the heap of ctx ask the time check before its next instruction
   (nothing without the check, or when no script runs). */
void plume_duk_request_interrupt(void *ctx);
/* Asks the time check from inside the regular expression matcher, which runs no bytecode and so
   never reaches the executor's own check; true when the running script is out of time. */
int plume_duk_regexp_timed_out(void *thr);
#if !defined(PLUME_DUK_UNTIMED)
static inline int plume_duk_exec_timeout_check(void *udata) {
	plume_duk_heap_hooks *hooks = (plume_duk_heap_hooks *) udata;
	return hooks != NULL && hooks->exec_timeout != NULL && hooks->exec_timeout(udata);
}
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) plume_duk_exec_timeout_check((udata))
#else
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#endif]=] duk_config "${duk_config}")
# Strings are hashed whole: the sampled hash lets a script make long strings that differ only
# where it does not look, and each one then costs a walk along every other, so long that the time
# check (which runs between instructions) would come far too late.
string(REPLACE "#undef DUK_USE_STRHASH_DENSE" "#define DUK_USE_STRHASH_DENSE" duk_config "${duk_config}")
string(REPLACE "#undef DUK_USE_INTERRUPT_COUNTER" [=[
#if !defined(PLUME_DUK_UNTIMED)
#define DUK_USE_INTERRUPT_COUNTER
#else
#undef DUK_USE_INTERRUPT_COUNTER
#endif]=] duk_config "${duk_config}")
file(WRITE ${duk_dir}/duk_config.h.tmp "${duk_config}")
configure_file(${duk_dir}/duk_config.h.tmp ${duk_dir}/duk_config.h COPYONLY)
configure_file(${duk_src}/duktape.h ${duk_dir}/duktape.h COPYONLY)
# A regular expression that backtracks without end runs inside one instruction: the matcher asks
# the time check itself every 4096 steps and fails as the executor does when the time is up.
file(READ ${duk_src}/duktape.c duk_source)
set(regexp_step "if (re_ctx->steps_count >= re_ctx->steps_limit) {")
string(FIND "${duk_source}" "${regexp_step}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "duktape.c no longer has the regular expression step check the build patches")
endif()
string(REPLACE "${regexp_step}" "if ((re_ctx->steps_count & 0xfffU) == 0U && plume_duk_regexp_timed_out(re_ctx->thr)) {
			DUK_ERROR_RANGE(re_ctx->thr, \"execution timeout\");
			DUK_WO_NORETURN(return NULL;);
		}
		${regexp_step}" duk_source "${duk_source}")
file(WRITE ${duk_dir}/duktape.cpp.tmp "${duk_source}")
configure_file(${duk_dir}/duktape.cpp.tmp ${duk_dir}/duktape.cpp COPYONLY)
unset(duk_source)
# The one addition that needs duktape's own structures is compiled with them.
file(WRITE ${duk_dir}/duktape_plume.cpp.tmp [=[
#include "duktape.cpp"

void plume_duk_request_interrupt(void *ctx) {
#if defined(DUK_USE_INTERRUPT_COUNTER)
	duk_hthread *thr = ctx != NULL ? ((duk_hthread *) ctx)->heap->curr_thread : NULL;
	if (thr != NULL) {
		thr->interrupt_init = thr->interrupt_init - thr->interrupt_counter;
		thr->interrupt_counter = 0;
	}
#else
	(void) ctx;
#endif
}

int plume_duk_regexp_timed_out(void *thrp) {
#if defined(DUK_USE_EXEC_TIMEOUT_CHECK) && defined(DUK_USE_INTERRUPT_COUNTER)
	duk_hthread *thr = (duk_hthread *) thrp;
	if (DUK_USE_EXEC_TIMEOUT_CHECK(thr->heap->heap_udata)) {
		/* As the executor does on a timeout: the very next instruction asks again, so a catch
		   around the expression cannot keep the script going. */
		thr->interrupt_init = 0;
		thr->interrupt_counter = 0;
		return 1;
	}
#else
	(void) thrp;
#endif
	return 0;
}
]=])
configure_file(${duk_dir}/duktape_plume.cpp.tmp ${duk_dir}/duktape_plume.cpp COPYONLY)

add_library(plume_duktape STATIC ${duk_dir}/duktape_plume.cpp)
target_include_directories(plume_duktape SYSTEM BEFORE PUBLIC ${duk_dir})
target_compile_options(plume_duktape PRIVATE -w)
target_link_libraries(plume_duktape PUBLIC m)
add_library(plume::duktape ALIAS plume_duktape)

# The same duktape without the time check, for the benchmark that weighs it (built only on demand).
add_library(plume_duktape_untimed STATIC EXCLUDE_FROM_ALL ${duk_dir}/duktape_plume.cpp)
target_include_directories(plume_duktape_untimed SYSTEM BEFORE PUBLIC ${duk_dir})
target_compile_definitions(plume_duktape_untimed PUBLIC PLUME_DUK_UNTIMED)
target_compile_options(plume_duktape_untimed PRIVATE -w)
target_link_libraries(plume_duktape_untimed PUBLIC m)
