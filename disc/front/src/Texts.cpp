#include <map>

#include "FrontRecords.h"
#include "korvia/platform/TextResources.h"

namespace korvia::disc {

std::string FrontText(unsigned id) {
    // The base build's texts; an installed DiscFront table of the language replaces them.
    static const std::map<unsigned, std::string> base = {
        {18000, "不能创建选项卡."},
        {18001, "不能创建图像页."},
        {18002, "不能创建其他文件页."},
        {18003, "请选择一个项目."},
        {18004, "从包中移除所选项目?"},
        {18005, "从包中移除全部项目?"},
        {18006, "出现错误, \"需要的空间\" 值可能不正确.\n建议您关闭光盘窗口然后重试."},
        {18007, "文件夹名不能包含非法字符: * \\ / ? < > |"},
        {18008, "母文件夹不存在不能创建文件夹.\n关闭这个对话然后重试."},
        {18009, "文件夹已经存在."},
        {18010, "不能创建文件夹."},
        {18011, "文件夹整体当前正在使用不允许移除."},
        {18012, "文件夹整体 [%s] 不允许移除."},
        {18013, "您希望移除文件夹整体  [%s] 和它的子文件夹和文件?"},
        {18014, "文件夹整体正在使用不允许移除."},
        {18015, "不能重命名文件夹整体."},
        {18016, "文件夹整体已经命名."},
        {18017, "原始文件夹整体不再存在."},
        {18018, "注册失败"},
        {18019, "清空文件夹 %s 和他的子文件夹?"},
        {18020, "清空 %s 的全部子文件夹?"},
        {18021, "清选择清除的文件夹."},
        {18022, "移除文件夹 %s 和它的子文件夹和文件?"},
        {18023, "从 %s 移除全部子文件夹和文件"},
        {18024, "没有要刻录的项目. 不能执行操作."},
        {18025, "没有打包的项目.  不能执行打包."},
        {18026, "打包的内容超过光盘可用的尺寸.\n请从包中移除一些项目."},
        {18027, "请输入包标题."},
        {18028, "您输入的标题包含非法字符: \"\\ / : * ? \" < > |\""},
        {18029, "您输入的标题已经使用."},
        {18030, "您确定要取消这个操作吗?"},
        {18031, "您确定要取消创建 CD 吗?"},
        {18032, "没有足够的可用空间.  请提供一定的自由窨或取消创建 CD."},
        {18033, "The highwater mark may be exceeded while creating the CD and studies may be deleted as a result.\n"
                "Do you want to continue?"},
        {18034, "请输入匿名图像名称."},
        {18035, "输入的匿名图像名称包含非法字符: \"\\ / : * ? \" < > |\""},
        {kTextNoImagesBurn, "The package you wish to burn does not contain any images.\nCannot perform this operation."},
        {kTextNoImagesPackage, "The package you wish to create does not contain any images.\nCannot perform packaging."},
        {kTextEmptyFolders, "You have selected a Folder Structure that does not contain any files.\n\n"},
        {kTextEmptyFoldersQuestion, "Do you want to burn the the media with empty folders?"},
        {kTextNoPackager, "Please select at least one Package type."},
        {kTextNoPackagerHint, "\nIf no packagers are available for selection, the packager libraries are missing."},
        {kTextTopLevelBlank, "The Prefernce Create Top Level Folder has been selected but the folder name is blank.\n\n"},
        {kTextTopLevelInvalid,
         "The Prefernce Create Top Level Folder has been selected but the folder name '%s' is invalid.\n\n"},
        {kTextTopLevelQuestion, "Do you want to continue without a Top Level Folder?"},
        {kTextToolkitFailed,
         "An error occurred while attempting to initialize the Dicora library.  Unable to display Dialog."},
        {kTextSpaceWrong,
         "An error has occurred that could cause the \"Space Required\" value to be incorrect.\nPlease check that the "
         "required files exist and have appropriate permission settings.\nor Please save the file (if burning a fused "
         "image) and then continue.\nIt is recommended that you close the Korvia Media Burning Setup window and try "
         "again."},
        {kTextFolderNameEmpty, "Please enter a valid folder name"},
        {kTextFolderNameChars, "The folder name cannot contain the following characters * \" \\ / ? < > |"},
        {kTextFolderNoParent, "The folder could not be created the parent folder does not exist.\nClose this dialog and try again."},
        {kTextFolderExists, "The folder already exist.\n"},
        {kTextFolderNotCreated, "Could not create folder."},
        {kTextWatchFailed, "Failed to start watch:\n"},
        {kTextCopyFolderTitle, "Select Folder to copy to to the Folder Structure's other files."},
        {kTextStructureNotRemoved, "The folder structure could not be removed completely."},
        {kTextNameNotAllowed, "This name is not allowed for a folder structure."},
    };
    static const platform::TextTable table = platform::TextTable::Load("DiscFront", platform::kFallbackLanguage);
    if (auto text = table.Find(id)) return *text;
    auto it = base.find(id);
    return it == base.end() ? std::string() : it->second;
}

}  // namespace korvia::disc
