object Test1: TTestForm
  object Button1: TButton
    object Memo1: TMemo
    end
  end
end
