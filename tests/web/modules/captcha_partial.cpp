// A captcha plug-in that lacks one of the sixteen entry points
// (CMQ_GetQuizByOpt): the loader must refuse it.
extern "C" {
// Every entry point here is a stub with a fixed result, so nothing in this module does real work;
// the fifteen stubs stop short of the sixteen the loader expects, and CMQ_GetQuizByOpt is the one
// left out, so loading this module must fail.
int CM_Init(void *, const char *, const void *, int) { return 0; }
int CM_Release(void *) { return 0; }
int CMQ_NewQuiz(void *, int, void **) { return -1; }
int CMQ_FreeQuiz(void *, void *) { return 0; }
int CM_VerifyAns(void *, const char *, const char *) { return 1; }
int CMQ_LoadQuiz(void *, const char *, void *) { return -1; }
int CMQ_CkhTimeOut(void *, void *) { return 0; }
int CM_GenerateQuiz(void *, void *, void *, void *) { return -1; }
int CMQ_RemoveQuizByPtr(void *, void *) { return -1; }
int CM_RemoveQuiz(void *, const char *) { return -1; }
int CM_GetModuleType(void *, void *) { return 0; }
int CMQ_GetQuizNum(void *, void *, char *, int) { return -1; }
int CMQ_GetQuizAns(void *, void *, void *, void *) { return -1; }
int CMQ_GetQuizHTML(void *, void *, void *, void *) { return -1; }
int CMQ_GetQuizTemplate(void *, void *, void *, void *, void *) { return -1; }
}
